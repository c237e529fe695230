// The programs' ending signals: whichever thread the system hands one to, the programs'
// handler runs in the main thread, told who sent it, and waits while that thread holds them.
#include "end_signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> gCalls{0};
std::atomic<pid_t> gRanIn{0};
std::atomic<pid_t> gSender{0};
std::atomic<int> gSignal{0};

void Record(int sig, siginfo_t* info, void*) {
  gRanIn = pid_t(::syscall(SYS_gettid));
  gSender = info ? info->si_pid : 0;
  gSignal = sig;
  gCalls = gCalls + 1;
}

void Reset() {
  gCalls = 0;
  gRanIn = 0;
  gSender = 0;
  gSignal = 0;
}

bool WaitForCall() {
  for (int i = 0; i < 5000 && gCalls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gCalls > 0;
}

class EndSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    quellix::CatchEndSignals(&Record);
  }
  void TearDown() override {
    for (int sig : quellix::kEndSignals) std::signal(sig, SIG_DFL);
    quellix::HoldEndSignals(false);
  }
};

// A helper that takes the signals as a library's thread might: none of them blocked.
struct OpenHelper {
  std::atomic<bool> ready{false}, done{false};
  std::thread thread{[this] {
    quellix::HoldEndSignals(false);
    ready = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }};
  OpenHelper() {
    while (!ready) std::this_thread::yield();
  }
  ~OpenHelper() {
    done = true;
    thread.join();
  }
};

TEST_F(EndSignals, ASignalAnotherThreadTakesIsHandledInTheMainThreadOnceItLetsItThrough) {
  const pid_t process = ::getpid();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(quellix::SignalName(sig));
    Reset();
    quellix::HoldEndSignals(true);
    OpenHelper helper;
    // Only the helper can take it now; the main thread holds it, as while a file is put in place.
    ASSERT_EQ(::kill(process, sig), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gCalls, 0) << "handled while the main thread held it";
    quellix::HoldEndSignals(false);
    ASSERT_TRUE(WaitForCall());
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gRanIn, process) << "handled outside the main thread";
    EXPECT_EQ(gSender, process) << "the sender was lost on the way";
    EXPECT_EQ(gSignal, sig);
  }
}

TEST_F(EndSignals, ASignalSentToAnotherThreadIsHandledInTheMainThread) {
  OpenHelper helper;
  ASSERT_EQ(::pthread_kill(helper.thread.native_handle(), SIGHUP), 0);
  ASSERT_TRUE(WaitForCall());
  EXPECT_EQ(gRanIn, ::getpid());
  EXPECT_EQ(gSignal, SIGHUP);
}

}  // namespace
