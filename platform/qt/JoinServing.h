#pragma once

namespace platform {

class Thread;

// What the GUI thread goes on serving while it waits for a worker to end.
enum class WhileJoining {
  // The calls workers make into the GUI thread (Synchronize) only: nothing
  // of the window itself runs meanwhile.
  kWorkerCalls,
  // Every event but the user's input: the worker's messages to its window
  // are answered as well (and the window ignores them while it is ending).
  kEventsButInput,
};

// Waits on the GUI thread for `worker` to end. The worker may itself be
// waiting for the GUI thread (a question through Synchronize, a message it
// sends), so what `serve` names is served meanwhile; otherwise the two
// would wait for each other for ever. A parked worker is woken first, as it
// could not see a stop request.
void JoinServing(Thread& worker, WhileJoining serve);

}  // namespace platform
