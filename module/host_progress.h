// The host's progress and abort callbacks behind a run's progress sink.
#pragma once
#include "platform/run_context.h"
#include "run/picinfo.h"

// A sink that, while run->hostrun, hands each point to the host's progressProc of
// run->filterrecord as
//   done = 100·scale + 4·(100·from + ⌊100·(to − from)·step / steps⌋),  total = 600·scale
// and then asks its abortProc; outside a host run it reports nothing and never stops.
ProgressSink HostProgressSink(PicInfo* run);

// The context of a run an entry point starts now: the threads asked for (the thread export's
// request, else QUELLIX_THREADS) and the host's progress through `sink`.
RunContext EntryRunContext(const ProgressSink* sink);
