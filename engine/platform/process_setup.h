// What a program settles once at its start, before it starts any thread.
#pragma once

namespace backup {

// - The local time zone is read once. With TZ unset the C library looks at
//   /etc/localtime again at every conversion of a local time to a time stamp,
//   one for every restored file; TZ is set to that same file (":" and its
//   path), so every time comes out as before. A TZ already set is kept.
// - "Every core" (Threads 0) is asked of the system once, not at every data
//   segment a run reads.
// Both change the process's environment: call it first thing in main.
void SetUpProcess();

}  // namespace backup
