// Tasks: TProc<T...> (a procedure value) and TTask, which runs a procedure
// on a thread of its own and hands back an ITask to wait for it or to ask it
// to stop.
//
// A task's procedure runs on a new thread; an exception that escapes it is
// kept and raised again (with its type) by Wait. Cancel only marks the task:
// the procedure sees it through TTask::CurrentTask()->Status() and decides
// itself when to stop. A task holds no reference to anything it was given
// beyond its procedure, so work meant for the main thread should go through
// TThread::Synchronize or Queue with a target object: freeing the target
// drops the call.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// A procedure taking the given arguments (TProc<> takes none).
template <class... TArgs>
using TProc = std::function<void(TArgs...)>;

enum class TTaskStatus { Created, WaitingToRun, Running, Completed, WaitingForChildren, Canceled, Exception };

class ITask {
 public:
  virtual ~ITask() = default;
  virtual TTaskStatus Status() const = 0;
  // Marks the task canceled (a task that has ended keeps its status).
  virtual void Cancel() = 0;
  // Waits until the procedure has returned; false when ATimeoutMs (-1: no
  // limit) ran out first. An exception of the procedure is raised again
  // here. On the main thread the wait keeps running the calls other threads
  // synchronise or queue, so a task that synchronises cannot deadlock it.
  virtual bool Wait(Integer ATimeoutMs = -1) = 0;
};

using ITaskPtr = std::shared_ptr<ITask>;

class TTask {
 public:
  // Starts AProc on a thread of its own; EArgumentNilException for an
  // empty procedure.
  static ITaskPtr Run(TProc<> AProc);
  // The task whose procedure runs on the calling thread; nullptr elsewhere.
  static ITask* CurrentTask();
};

}  // namespace Korvane::Platform
