// Running every thread of the process on one CPU.
//
// A plug-in whose calls mostly wait (for a remote API, for pauses between
// requests) hands each call from thread to thread several times: the
// connection's thread takes the request, a call thread runs it and sends the
// reply. Spread over the machine's CPUs, each hand-off wakes another, idle
// CPU and finds its caches cold; on one CPU the same hand-offs cost a
// fraction of that. The price is that the process computes on one CPU only.
//
// Thread safety: call before any other thread is started (threads inherit
// the setting).
#pragma once

namespace tfsdk::serve {

// Keeps the calling thread, and every thread it starts from now on, on the
// CPU it runs on now. Best effort: false when that CPU is unknown or the
// kernel refuses, and then nothing has changed.
bool StayOnThisCpu();

}  // namespace tfsdk::serve
