#include "workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "end_signals.h"
#include "exit_status.h"
#include "interrupts.h"
#include "process.h"
#include "setup.h"

namespace quellix::program {

namespace {

constexpr int kNotRun = -1;

// What a worker tells the parent after each input: its index and its status (0: written).
struct JobReport {
  uint32_t index;
  int32_t status;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// An output's identity before the run, so that one put in place by a worker killed before it
// could report is not said to be missing: outputs land by rename, so a new inode is a whole file.
struct OutputIdentity {
  bool existed = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

OutputIdentity IdentityOf(const std::string& path) {
  struct stat st;
  if (path == "-" || ::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

bool ReplacedSince(const std::string& path, const OutputIdentity& before) {
  const OutputIdentity now = IdentityOf(path);
  return now.existed && (!before.existed || now.dev != before.dev || now.ino != before.ino);
}

void RunSequentially(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs,
                     ProgressMode progress, std::vector<int>& statuses) {
  for (size_t i = 0; i < jobs.size() && !gInterrupted; ++i)
    statuses[i] = ProcessGuarded(m, o, recorded, jobs[i], progress);
}

[[noreturn]] void RunWorker(const Module& m, const Options& o, const Descriptor& recorded,
                            const std::vector<Job>& jobs, size_t first, size_t step, int fd) {
  int code = kOk;
  for (size_t i = first; i < jobs.size() && !gInterrupted; i += step) {
    // Workers share standard error: whole lines mix there, a redrawn bar would not.
    const ProgressMode progress = EffectiveProgress(o) == ProgressMode::Plain ? ProgressMode::Plain : ProgressMode::None;
    const JobReport report{uint32_t(i), int32_t(ProcessGuarded(m, o, recorded, jobs[i], progress))};
    if (!WriteAll(fd, &report, sizeof report)) code = kInternal;
  }
  std::fflush(nullptr);
  ::_exit(gInterrupted ? InterruptedExit() : code);
}

// Runs the inputs in `workers` processes, input i in worker i % workers. The parent passes
// every ending signal on to the workers and waits for them; `statuses` gets each input's status
// as its worker reported it, or what ended the worker for an input it did not report.
void RunInWorkers(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs,
                  size_t workers, std::vector<int>& statuses) {
  std::fflush(nullptr);
  struct Worker {
    pid_t pid;
    int fd;
  };
  std::vector<OutputIdentity> before;
  for (const Job& job : jobs) before.push_back(IdentityOf(job.output));
  std::vector<Worker> started;
  for (size_t w = 0; w < workers && !gInterrupted; ++w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) break;
    HoldEndSignals(true);
    const pid_t pid = ::fork();
    if (pid == 0) {
      BecomeWorker(::getppid());
      ::close(fds[0]);
      for (const Worker& s : started) ::close(s.fd);
      HoldEndSignals(false);
      RunWorker(m, o, recorded, jobs, w, workers, fds[1]);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      HoldEndSignals(false);
      break;
    }
    AddWorker(pid);
    started.push_back({pid, fds[0]});
    HoldEndSignals(false);
  }
  if (started.size() < workers && !gInterrupted)
    std::fprintf(stderr, "quellix: cannot start worker %zu of %zu; its inputs are not run\n", started.size() + 1,
                 workers);

  // Reports, until every worker has closed its pipe.
  std::vector<pollfd> polls;
  for (const Worker& s : started) polls.push_back({s.fd, POLLIN, 0});
  for (size_t open = polls.size(); open > 0;) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : polls) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      JobReport report;
      const ssize_t n = ::read(p.fd, &report, sizeof report);
      if (n < 0 && errno == EINTR) continue;
      if (n == ssize_t(sizeof report) && report.index < jobs.size()) {
        statuses[report.index] = report.status;
        continue;
      }
      ::close(p.fd);  // end of file, or a report that makes no sense: the worker is done
      p.fd = -1;
      --open;
    }
  }
  for (size_t w = 0; w < started.size(); ++w) {
    int ws = 0;
    while (::waitpid(started[w].pid, &ws, 0) < 0 && errno == EINTR) {
    }
    HoldEndSignals(true);
    ForgetWorker(started[w].pid);
    HoldEndSignals(false);
    int ended = kInternal;
    if (WIFEXITED(ws)) {
      ended = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
      ended = SignalExit(WTERMSIG(ws));
      // What it had not reported done is not written: say which, so that none is taken for done.
      std::string missing;
      for (size_t i = w; i < jobs.size(); i += workers) {
        if (statuses[i] != kNotRun) continue;
        if (ReplacedSince(jobs[i].output, before[i]))
          statuses[i] = kOk;
        else
          missing += (missing.empty() ? "" : ", ") + jobs[i].output;
      }
      std::fprintf(stderr, "quellix: a worker process was ended by %s%s%s\n", SignalName(WTERMSIG(ws)),
                   missing.empty() ? "" : "; not written: ", missing.c_str());
    }
    for (size_t i = w; i < jobs.size(); i += workers)
      if (statuses[i] == kNotRun && !gInterrupted) statuses[i] = ended == kOk ? kInternal : ended;
  }
  for (size_t w = started.size(); w < workers; ++w)
    for (size_t i = w; i < jobs.size(); i += workers)
      if (statuses[i] == kNotRun && !gInterrupted) statuses[i] = kInternal;
}

// The program's status: that of the first input (in the order given) that failed. After a
// signal, the status it asks for, and with several inputs a list of what was written.
int Conclude(const std::vector<Job>& jobs, const std::vector<int>& statuses) {
  if (gInterrupted && jobs.size() > 1) {
    std::string written, missing;
    size_t count = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
      std::string& list = statuses[i] == kOk ? written : missing;
      list += (list.empty() ? "" : ", ") + jobs[i].output;
      count += statuses[i] == kOk;
    }
    std::fprintf(stderr, "quellix: ended by %s; %zu of %zu outputs written%s%s%s%s\n", SignalName(gInterrupted),
                 count, jobs.size(), written.empty() ? "" : ": ", written.c_str(),
                 missing.empty() ? "" : "; not written: ", missing.c_str());
  }
  if (gInterrupted && jobs.size() == 1 && statuses[0] == kNotRun)
    std::fprintf(stderr, "quellix: ended by %s before the run; no output written\n", SignalName(gInterrupted));
  if (gInterrupted) return InterruptedExit();
  for (int s : statuses)
    if (s != kOk) return s == kNotRun ? kInternal : s;
  return kOk;
}

}  // namespace

int RunJobs(const Module& m, const Options& o, const Descriptor& recorded, const std::vector<Job>& jobs) {
  std::vector<int> statuses(jobs.size(), kNotRun);
  const size_t workers = std::min<size_t>({size_t(o.jobs), jobs.size(), size_t(kMaxWorkers)});
  // The files are read and written on the threads the module's runs have.
  Options run = o;
  run.fileThreads = AskForThreads(m, o, workers);
  if (workers <= 1)
    RunSequentially(m, run, recorded, jobs, EffectiveProgress(o), statuses);
  else
    RunInWorkers(m, run, recorded, jobs, workers, statuses);
  return Conclude(jobs, statuses);
}

}  // namespace quellix::program
