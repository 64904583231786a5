// Running every thread of the process on one CPU.
//
// A plug-in whose calls mostly wait (for a remote API, for pauses between
// requests) hands each call from thread to thread several times: the
// connection's thread takes the request, a call thread runs it and sends the
// reply. Spread over the machine's CPUs, each hand-off wakes another, idle
// CPU and finds its caches cold; on one CPU the same hand-offs cost a
// fraction of that. The price is that the process computes on one CPU only.
//
// Measured on the provider (unpinned figures in brackets), which is why it is
// off by default and no provider should turn it on for its users:
// - API-bound work: 25-30 % less provider CPU, but 5-8 % more wall time
//   (200 refreshes at -parallelism 10 and 50: 0.51-0.53 s [0.47-0.50 s]).
// - Compute-bound work: 10 lookups over 20,000 servers took 5.5-5.7 s and
//   335-359 MiB [2.2-3.1 s, 135-239 MiB].
// - A pinned process cannot leave its CPU when that CPU becomes busy with
//   other work (6.3 s [2.0 s]), and at -parallelism 50 it grew to 53 threads
//   [20].
//
// Linux pins with sched_setaffinity; a system without a way to pin (macOS
// has none for user processes) would return false here.
//
// Thread safety: call before any other thread is started (threads inherit
// the setting).
#pragma once

namespace tfsdk::serve::platform {

// Keeps the calling thread, and every thread it starts from now on, on the
// CPU it runs on now. Best effort: false when that CPU is unknown or the
// kernel refuses, and then nothing has changed.
bool StayOnThisCpu();

}  // namespace tfsdk::serve::platform
