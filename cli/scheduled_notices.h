// What the scheduled runs tell the desktop, shared by bck run and bck
// overdue: a failed run, sets that are overdue, and the dialog opened when
// one of those notices is clicked.
#pragma once

#include "desktop_notification.h"

#include <chrono>
#include <ctime>
#include <string>

namespace bck {

// How long bck waits for a click on its notices once its work is done.
inline constexpr std::chrono::minutes kClickWait{30};

// This program's full path, for the units it writes and the dialog beside it.
std::string BckPath();

// Tells of each overdue set that the user was not told of within its
// interval (see overdue.h), the set leaveOut aside, and notes each notice in
// the run log. Returns how many were told; failures are printed.
int NotifyOverdue(TDesktopNotifier& notifier, std::time_t now, const std::string& leaveOutSetPath);

// Opens the dialog on the set in a process of its own that outlives bck:
// under a user manager (bck runs as a unit) as a unit of its own through
// systemd-run, since the run's unit takes its processes with it when it
// ends; elsewhere in a session of its own. The dialog is the "backup"
// beside bck, or the one in PATH.
void OpenDialogOn(const std::string& setPath);

// Waits for clicks on what the notifier sent and opens the dialog for each.
void WaitForClicks(TDesktopNotifier& notifier);

}  // namespace bck
