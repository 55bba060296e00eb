// The kernel's own machinery, in process: DPCs, timers, events, mutexes,
// requests and their completion routines, names.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/kernel/io/device.h"
#include "platform/kernel/sync/dpc.h"
#include "platform/kernel/sync/interrupt.h"
#include "platform/kernel/io/irp.h"
#include "platform/kernel/io/objects.h"
#include "platform/kernel/sync/sync.h"
#include "platform/kernel/sync/thread.h"
#include "platform/kernel/sync/timer.h"

namespace plat::kernel {
namespace {

// Shorthand for relative_milliseconds. Its result is the form every timeout and timer due time
// below takes, so ms(30) is a 30 ms wait.
std::int64_t ms(std::int64_t value) { return relative_milliseconds(value); }

class KernelMachinery : public ::testing::Test {
 protected:
  // Leaves no DPC queued and no timer or DPC thread running, so each test starts the machinery
  // afresh. Flushing comes before the threads are stopped, so DPCs still queued run while the DPC
  // thread exists.
  void TearDown() override {
    flush_queued_dpcs();
    stop_timer_thread();
    stop_dpc_thread();
  }
};

// Watches a DPC: runs counts its calls, and last_argument keeps the argument1 of the last call.
// While gate is false, a DPC using this probe is held inside its routine.
struct DpcProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> gate{true};
  void* last_argument = nullptr;
};

// Yields until the gate opens, then records argument1 and counts the run. A gated blocker
// therefore holds back every DPC queued behind it, because DPCs never run two at once.
void counting_dpc(Dpc*, void* context, void* argument1, void*) {
  auto* probe = static_cast<DpcProbe*>(context);
  while (!probe->gate.load()) std::this_thread::yield();
  probe->last_argument = argument1;
  ++probe->runs;
}

TEST_F(KernelMachinery, DpcQueuedTwiceBeforeItRunsRunsOnce) {
  DpcProbe blocker, probe;
  // The blocker holds the DPC thread, so `second` is still queued when it is queued again.
  blocker.gate = false;
  Dpc first, second;
  initialize_dpc(&first, counting_dpc, &blocker);
  initialize_dpc(&second, counting_dpc, &probe);
  ASSERT_TRUE(queue_dpc(&first, nullptr, nullptr));
  int a = 1, b = 2;
  EXPECT_TRUE(queue_dpc(&second, &a, nullptr));
  // It is already queued, so the call returns false and keeps the argument from the first call.
  // The check of &a below proves that.
  EXPECT_FALSE(queue_dpc(&second, &b, nullptr));
  blocker.gate = true;
  // The gate must open before the flush, or the flush would wait on the blocked routine for ever.
  flush_queued_dpcs();
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.last_argument, &a);
  // Once it ran it can be queued again.
  EXPECT_TRUE(queue_dpc(&second, &b, nullptr));
  flush_queued_dpcs();
  EXPECT_EQ(probe.runs, 2);
}

// CPU time used by the calling thread, in milliseconds. It tells sleeping from spinning: a waiter
// that spun through the 400 ms hold below would show about 400.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Threads taking one spin lock in turns count without losing an increment;
// one that finds it held long sleeps until the release instead of spinning.
TEST_F(KernelMachinery, SpinLockExcludesAndAWaiterSleepsWhileItIsHeld) {
  SpinLock lock;
  initialize_spin_lock(&lock);
  std::uint64_t count = 0;
  std::vector<std::thread> counters;
  // 4 threads × 20000 increments must come to 80000. Any lost update under a broken lock would
  // show as a lower count.
  for (int t = 0; t < 4; ++t)
    counters.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        acquire_spin_lock_at_dpc_level(&lock);
        ++count;
        release_spin_lock_from_dpc_level(&lock);
      }
    });
  for (std::thread& t : counters) t.join();
  EXPECT_EQ(count, 80000u);

  // The test thread holds the lock for the whole 400 ms sleep, so the waiter has to block.
  acquire_spin_lock_at_dpc_level(&lock);
  std::atomic<bool> taken{false};
  double waiter_cpu_ms = 0;
  std::thread waiter([&] {
    const double before = thread_cpu_ms();
    acquire_spin_lock_at_dpc_level(&lock);
    waiter_cpu_ms = thread_cpu_ms() - before;
    taken = true;
    release_spin_lock_from_dpc_level(&lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(taken);
  release_spin_lock_from_dpc_level(&lock);
  waiter.join();
  EXPECT_TRUE(taken);
  // 40 ms is a tenth of the hold. Anything above it means the waiter burned processor time instead
  // of sleeping.
  EXPECT_LT(waiter_cpu_ms, 40) << "the waiter spent its wait on a processor";
}

// An interrupt routine that ends its line and queues its DPC, which notes
// where it ran and whether the DPC before it had ended.
struct InterruptProbe {
  std::uint32_t vector = 0;
  Dpc dpc{};
  const DpcProbe* before = nullptr;  // a DPC that must have run first
  // Thread ids written on the interrupt or DPC thread and read by the test thread, hence atomic.
  std::atomic<std::uint32_t> routine_thread{0}, dpc_thread{0};
  std::atomic<int> dpc_runs{0};
  std::atomic<bool> ran_after_before{false};
  int linger_ms = 0;  // the routine's time after it queued its DPC
};

// Clears its level-sensitive line before queuing the DPC, so the same raise does not call the
// routine again. Returning true claims the interrupt.
bool probe_routine(InterruptObject*, void* context) {
  auto* probe = static_cast<InterruptProbe*>(context);
  probe->routine_thread = static_cast<std::uint32_t>(::gettid());
  set_interrupt_line(probe->vector, false);
  queue_dpc(&probe->dpc, nullptr, nullptr);
  // Keeps the routine busy after it queued its DPC, to show the DPC thread still leaves that DPC
  // alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(probe->linger_ms));
  return true;
}

void probe_dpc(Dpc*, void* context, void*, void*) {
  auto* probe = static_cast<InterruptProbe*>(context);
  probe->dpc_thread = static_cast<std::uint32_t>(::gettid());
  // True when there is no predecessor, or when the predecessor had run exactly once by now.
  probe->ran_after_before = probe->before == nullptr || probe->before->runs == 1;
  ++probe->dpc_runs;
}

InterruptObject* connect_probe(InterruptProbe& probe) {
  // The DPC is set up before connecting, so the routine can queue it as soon as the line rises.
  initialize_dpc(&probe.dpc, probe_dpc, &probe);
  InterruptObject* interrupt = nullptr;
  connect_interrupt(&interrupt, probe_routine, &probe, nullptr, probe.vector, kFirstDeviceLevel, kFirstDeviceLevel,
                    InterruptMode::kLevelSensitive, false, 1, false);
  return interrupt;
}

// Polls every millisecond for up to 10 s. It returns false instead of hanging, so a missing run
// fails the ASSERT.
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A DPC an interrupt routine queues runs next on the interrupt's thread,
// with no hand-off, unless a DPC runs on the DPC thread: then it waits for
// that one (DPCs never run two at once) and runs after it.
TEST_F(KernelMachinery, AnInterruptsDpcRunsOnItsThreadUnlessAnotherDpcRuns) {
  // The DPC thread runs and waits, as in a host that is up.
  DpcProbe idle;
  // Queuing and flushing one DPC starts the DPC thread, which then waits idle.
  Dpc start;
  initialize_dpc(&start, counting_dpc, &idle);
  ASSERT_TRUE(queue_dpc(&start, nullptr, nullptr));
  flush_queued_dpcs();
  InterruptProbe probe;
  probe.vector = 0x71;
  InterruptObject* interrupt = connect_probe(probe);
  ASSERT_NE(interrupt, nullptr);
  // With the DPC thread idle, the DPC runs straight after the routine on the same thread.
  set_interrupt_line(probe.vector, true);
  ASSERT_TRUE(wait_until([&] { return probe.dpc_runs == 1; }));
  EXPECT_EQ(probe.dpc_thread, probe.routine_thread);

  DpcProbe blocker;
  blocker.gate = false;
  Dpc first;
  initialize_dpc(&first, counting_dpc, &blocker);
  ASSERT_TRUE(queue_dpc(&first, nullptr, nullptr));
  probe.before = &blocker;
  // Reset so the wait below sees this raise's routine, not the first one.
  probe.routine_thread = 0;
  set_interrupt_line(probe.vector, true);
  ASSERT_TRUE(wait_until([&] { return probe.routine_thread != 0; }));
  // Gives a wrongly eager DPC 50 ms to run beside the gated blocker before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.dpc_runs, 1) << "ran beside the DPC on the DPC thread";
  blocker.gate = true;
  ASSERT_TRUE(wait_until([&] { return probe.dpc_runs == 2; }));
  EXPECT_TRUE(probe.ran_after_before);
  disconnect_interrupt(interrupt);
  stop_interrupt_threads();
}

// A device's thread that takes its interrupts runs the routine and its DPC
// itself, before the raise returns; another thread's raise wakes the line's
// thread.
TEST_F(KernelMachinery, AThreadThatTakesItsInterruptsRunsRoutineAndDpcItself) {
  InterruptProbe probe;
  probe.vector = 0x72;
  // The DPC thread starts with the routine's DPC queued: it leaves the DPC to
  // the routine's thread however long the routine takes.
  probe.linger_ms = 20;
  InterruptObject* interrupt = connect_probe(probe);
  ASSERT_NE(interrupt, nullptr);
  std::uint32_t device_thread = 0;
  std::thread device([&] {
    // Marks this thread as taking its own interrupts for the object's lifetime. The raise below
    // then runs routine and DPC inline before it returns.
    const InterruptsTakenHere takes;
    device_thread = static_cast<std::uint32_t>(::gettid());
    set_interrupt_line(probe.vector, true);
  });
  device.join();
  EXPECT_EQ(probe.dpc_runs, 1) << "done before the raise returned";
  EXPECT_EQ(probe.routine_thread, device_thread);
  EXPECT_EQ(probe.dpc_thread, device_thread);
  // Raised from the test thread, which is not marked, so the line's own thread runs the routine.
  set_interrupt_line(probe.vector, true);
  ASSERT_TRUE(wait_until([&] { return probe.dpc_runs == 2; }));
  EXPECT_NE(probe.routine_thread, static_cast<std::uint32_t>(::gettid()));
  disconnect_interrupt(interrupt);
  stop_interrupt_threads();
}

TEST_F(KernelMachinery, KernelMutexIsRecursiveForItsOwner) {
  KernelMutex mutex;
  initialize_mutex(&mutex);
  // The owner takes the mutex twice; it stays held until released twice.
  ASSERT_EQ(wait_for_object(&mutex, nullptr), kStatusSuccess);
  ASSERT_EQ(wait_for_object(&mutex, nullptr), kStatusSuccess);
  // Tries the mutex from a fresh thread and joins it. A successful wait releases at once, so the
  // owner's count is left untouched.
  auto other_try = [&](std::int64_t timeout) {
    NtStatus result = kStatusUnsuccessful;
    std::thread([&] {
      std::int64_t t = timeout;
      result = wait_for_object(&mutex, &t);
      if (result == kStatusSuccess) release_mutex(&mutex);
    }).join();
    return result;
  };
  EXPECT_EQ(other_try(ms(30)), kStatusTimeout);
  release_mutex(&mutex);
  EXPECT_EQ(other_try(ms(30)), kStatusTimeout);  // still held once
  release_mutex(&mutex);
  EXPECT_EQ(other_try(ms(10000)), kStatusSuccess);
}

TEST_F(KernelMachinery, EventsTimeOutAndReset) {
  KernelEvent notification, synchronization;
  initialize_event(&notification, EventType::kNotification, false);
  initialize_event(&synchronization, EventType::kSynchronization, false);
  // A zero timeout polls: it returns at once with the object's present state.
  std::int64_t short_wait = ms(20), poll = 0;
  EXPECT_EQ(wait_for_object(&notification, &short_wait), kStatusTimeout);
  EXPECT_EQ(wait_for_object(&notification, &poll), kStatusTimeout);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_event(&notification);
    set_event(&synchronization);
  });
  std::int64_t long_wait = ms(10000);
  EXPECT_EQ(wait_for_object(&notification, &long_wait), kStatusSuccess);
  EXPECT_EQ(wait_for_object(&synchronization, &long_wait), kStatusSuccess);
  setter.join();
  // A notification event stays set; a synchronisation event was reset by the wait.
  EXPECT_EQ(wait_for_object(&notification, &poll), kStatusSuccess);
  EXPECT_EQ(wait_for_object(&synchronization, &poll), kStatusTimeout);

  void* both[2] = {&synchronization, &notification};
  // Wait-any returns kStatusSuccess plus the index of the signalled object. `synchronization`
  // (index 0) was reset and `notification` (index 1) is set, giving kStatusSuccess + 1.
  EXPECT_EQ(wait_for_objects(2, both, WaitType::kWaitAny, &poll), kStatusSuccess + 1);
  // Wait-all needs both set, and `synchronization` is not, so the poll times out.
  EXPECT_EQ(wait_for_objects(2, both, WaitType::kWaitAll, &poll), kStatusTimeout);
}

struct TimerProbe {
  std::atomic<int> runs{0};
};

void timer_dpc(Dpc*, void* context, void*, void*) { ++static_cast<TimerProbe*>(context)->runs; }

TEST_F(KernelMachinery, TimersSignalAndQueueTheirDpc) {
  TimerProbe once_probe, periodic_probe;
  KernelTimer once, periodic;
  Dpc once_dpc, periodic_dpc;
  initialize_timer(&once, TimerType::kNotification);
  initialize_timer(&periodic, TimerType::kSynchronization);
  initialize_dpc(&once_dpc, timer_dpc, &once_probe);
  initialize_dpc(&periodic_dpc, timer_dpc, &periodic_probe);
  set_timer(&once, ms(10), 0, &once_dpc);
  // The third argument is 0 for the one-shot and 5 for the periodic timer, which is what makes it
  // repeat.
  set_timer(&periodic, ms(5), 5, &periodic_dpc);
  std::int64_t long_wait = ms(10000);
  EXPECT_EQ(wait_for_object(&once, &long_wait), kStatusSuccess);
  // A late DPC thread folds several expiries into one queued DPC: more expiries are waited for until two runs show.
  for (int i = 0; i < 3 || (periodic_probe.runs < 2 && i < 2000); ++i)
    ASSERT_EQ(wait_for_object(&periodic, &long_wait), kStatusSuccess);
  // Cancelling returns true only for a timer still set. The expired one-shot yields false.
  EXPECT_TRUE(cancel_timer(&periodic));
  EXPECT_FALSE(cancel_timer(&once));
  flush_queued_dpcs();
  EXPECT_EQ(once_probe.runs, 1);
  EXPECT_GE(periodic_probe.runs, 2);
}

// Leaves 7 behind as proof that the thread body ran.
void thread_body(void* context) { static_cast<std::atomic<int>*>(context)->store(7); }

TEST_F(KernelMachinery, SystemThreadObjectIsSignalledAtItsEnd) {
  std::atomic<int> value{0};
  KernelThread* thread = nullptr;
  ASSERT_EQ(create_system_thread(&thread, thread_body, &value), kStatusSuccess);
  // Set after creation and read back once the thread has ended, so the priority outlives the
  // thread's run.
  set_thread_priority(thread, kLowRealtimePriority);
  std::int64_t long_wait = ms(10000);
  EXPECT_EQ(wait_for_object(thread, &long_wait), kStatusSuccess);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(thread_priority(thread), kLowRealtimePriority);
  // Drops the reference create_system_thread returned.
  dereference_thread(thread);
}

// A two-device stack: the lower device answers device controls, the upper
// one passes them down with a completion routine.
struct StackProbe {
  std::vector<std::string> steps;
  bool hold_in_routine = false;
};
// The dispatch and completion routines take no context of their own, so they reach the probe
// through this global.
StackProbe* g_probe = nullptr;

NtStatus lower_dispatch(DeviceObject*, Irp* irp) {
  g_probe->steps.push_back("lower");
  IrpStackLocation* location = get_current_stack_location(irp);
  const char reply[] = "answer";
  // Copies "answer" with its terminating NUL, so information is 7. That is the 7u checked by the
  // test.
  std::memcpy(irp->system_buffer, reply, sizeof reply);
  EXPECT_EQ(location->parameters.device_io_control.io_control_code, 0x222010u);
  irp->io_status.status = kStatusSuccess;
  irp->io_status.information = sizeof reply;
  complete_request(irp, kIoNoIncrement);
  return kStatusSuccess;
}

NtStatus upper_completion(DeviceObject* device, Irp* irp, void* context) {
  // The context is the upper device passed to set_completion_routine; any other value is logged as
  // "completion(?)".
  g_probe->steps.push_back(device == context ? "completion(upper)" : "completion(?)");
  // Returning kStatusMoreProcessingRequired keeps the request with this routine, so completion
  // stops here.
  if (g_probe->hold_in_routine) return kStatusMoreProcessingRequired;
  return kStatusSuccess;
}

NtStatus upper_dispatch(DeviceObject* device, Irp* irp) {
  g_probe->steps.push_back("upper");
  // The lower device must see the same device-control parameters, so the current location is
  // copied down before the call.
  copy_current_stack_location_to_next(irp);
  set_completion_routine(irp, upper_completion, device, true, true, true);
  // The extension holds the lower device that attach_device_to_stack returned.
  auto* lower = *static_cast<DeviceObject**>(device->extension);
  return call_driver(lower, irp);
}

TEST_F(KernelMachinery, CompletionRoutinesRunOnTheWayUp) {
  StackProbe probe;
  g_probe = &probe;
  DriverObject* lower_driver = create_driver_object(L"\\Driver\\LowerTest");
  DriverObject* upper_driver = create_driver_object(L"\\Driver\\UpperTest");
  lower_driver->major_function[kMajorInternalDeviceControl] = lower_dispatch;
  upper_driver->major_function[kMajorInternalDeviceControl] = upper_dispatch;
  DeviceObject *lower = nullptr, *upper = nullptr;
  ASSERT_EQ(create_device(lower_driver, 0, nullptr, kFileDeviceUnknown, 0, false, &lower), kStatusSuccess);
  ASSERT_EQ(create_device(upper_driver, sizeof(DeviceObject*), nullptr, kFileDeviceUnknown, 0, false, &upper),
            kStatusSuccess);
  *static_cast<DeviceObject**>(upper->extension) = attach_device_to_stack(upper, lower);
  // Attaching one device above another makes the upper stack two locations deep.
  ASSERT_EQ(upper->stack_size, 2);

  KernelEvent event;
  initialize_event(&event, EventType::kNotification, false);
  IoStatusBlock io_status{};
  char output[16] = {};
  Irp* irp = build_device_io_control_request(0x222010, upper, "in", 2, output, sizeof output, true,
                                             &event, &io_status);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(send_and_wait(upper, irp, &event, &io_status), kStatusSuccess);
  EXPECT_EQ(io_status.information, 7u);
  EXPECT_STREQ(output, "answer");
  EXPECT_EQ(probe.steps, (std::vector<std::string>{"upper", "lower", "completion(upper)"}));

  // A routine that keeps the request stops the walk: nothing reaches the caller.
  probe.steps.clear();
  probe.hold_in_routine = true;
  initialize_event(&event, EventType::kNotification, false);
  irp = build_device_io_control_request(0x222010, upper, nullptr, 0, output, sizeof output, true,
                                        &event, &io_status);
  // The routine holds the request, so the event stays unset: the poll below times out.
  call_driver(upper, irp);
  std::int64_t poll = 0;
  EXPECT_EQ(wait_for_object(&event, &poll), kStatusTimeout);
  // Completing the request again carries it past the held routine to the caller's event.
  complete_request(irp, kIoNoIncrement);  // the routine's owner finishes it
  EXPECT_EQ(wait_for_object(&event, &poll), kStatusSuccess);

  // Detaches before either device is deleted, so neither stack keeps a pointer to a deleted
  // device.
  detach_device(lower);
  delete_device(upper);
  delete_device(lower);
  free_driver_object(upper_driver);
  free_driver_object(lower_driver);
}

TEST_F(KernelMachinery, UserNamesReachDevicesThroughLinks) {
  DriverObject* driver = create_driver_object(L"\\Driver\\NameTest");
  KernelString name, link, other;
  init_kernel_string(&name, L"\\Device\\NAMETEST");
  init_kernel_string(&link, L"\\DosDevices\\NameTest");
  init_kernel_string(&other, L"\\??\\NAMETEST");
  DeviceObject* device = nullptr;
  ASSERT_EQ(create_device(driver, 0, &name, kFileDeviceUnknown, 0, false, &device), kStatusSuccess);
  ASSERT_EQ(create_symbolic_link(&link, &name), kStatusSuccess);
  EXPECT_EQ(create_symbolic_link(&other, &name), kStatusObjectNameCollision);
  // User names are matched without regard to case. A longer name or one climbing with ".." finds
  // nothing.
  EXPECT_EQ(find_device_by_user_name("\\\\.\\nametest"), device);
  EXPECT_EQ(find_device_by_user_name("\\\\.\\NAMETEST1"), nullptr);
  EXPECT_EQ(find_device_by_user_name("\\\\.\\..\\Device\\NAMETEST"), nullptr);
  EXPECT_EQ(driver->device_list, device);
  delete_device(device);
  // Once the device is deleted the link leads nowhere, though it still exists until deleted below.
  EXPECT_EQ(find_device_by_user_name("\\\\.\\NameTest"), nullptr);
  EXPECT_EQ(delete_symbolic_link(&link), kStatusSuccess);
  free_driver_object(driver);
}

#ifndef NDEBUG
// Waits on the event with a 10 ms timeout from inside a DPC. The death test expects debug builds
// to end the process with "must not block".
void blocking_dpc(Dpc*, void* context, void*, void*) {
  std::int64_t wait = relative_milliseconds(10);
  wait_for_object(context, &wait);
}

TEST(KernelMachineryDeathTest, ADpcThatBlocksStopsTheHost) {
  // The threadsafe style re-runs the test binary for the death statement, which suits a process
  // that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KernelEvent event;
        initialize_event(&event, EventType::kNotification, false);
        Dpc dpc;
        initialize_dpc(&dpc, blocking_dpc, &event);
        queue_dpc(&dpc, nullptr, nullptr);
        flush_queued_dpcs();
      },
      "must not block");
}
#endif

}  // namespace
}  // namespace plat::kernel
