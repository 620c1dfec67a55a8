// The report seam: any layer raises, the report hands over to the main
// thread, the registered presenter shows; frame requests reach the loop.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/Thread/hl_thread.h"
#include "tests/support/alert_capture.h"

namespace {
// One presenter call as a test sees it: the alert, and whether the presenter ran on the main
// thread, which is how a test tells that a worker's alert was handed over rather than shown where
// it was raised.
struct shown {
	alert_record alert;
	bool on_main;
};
// Guards presented, so test_presenter and taken() never touch the vector at the same time,
// whichever thread calls them.
std::mutex shown_lock;
std::vector<shown> presented;

void test_presenter(const alert_record& a)
{
	std::lock_guard<std::mutex> g(shown_lock);
	presented.push_back({a, THREAD_is_main_thread() != 0});
}

// Returns a copy made under the lock, so the caller can inspect it while later presenter calls go
// on appending.
std::vector<shown> taken()
{
	std::lock_guard<std::mutex> g(shown_lock);
	return presented;
}

// Bumped by the tests' frame-request callbacks; atomic because wake is called from a worker thread
// in two tests.
std::atomic<int> busy{0}, animate{0}, wake{0};

class ReportSeam : public ::testing::Test {
protected:
	// Saves what the shell registered before this test changed anything, so the first test can
	// check it and TearDown can put it back for the tests after.
	void SetUp() override
	{
		saved_presenter = REPORT_presenter();
		saved_frames = REPORT_frame_requests();
		presented.clear();
		busy = animate = wake = 0;
		// Each test starts with the thread layer up; TearDown shuts it down only when it is still
		// up.
		THREAD_init();
	}
	void TearDown() override
	{
		if (THREAD_is_inited()) THREAD_shutdown();
		REPORT_set_presenter(saved_presenter);
		REPORT_set_frame_requests(saved_frames);
	}
	alert_presenter saved_presenter = nullptr;
	frame_requests saved_frames{};
};
}  // namespace

// saved_presenter and saved_frames were read in SetUp, so they show what was registered at start,
// not anything a test set.
TEST_F(ReportSeam, TheShellRegistersItsPresenterAndFrameLoopBeforeMain)
{
	// Linking the shell is enough: nothing in this test started it.
	EXPECT_NE(saved_presenter, nullptr);
	EXPECT_NE(saved_frames.busy, nullptr);
	EXPECT_NE(saved_frames.animate, nullptr);
	EXPECT_NE(saved_frames.wake, nullptr);
	EXPECT_NE(saved_frames.run_frame, nullptr);
	EXPECT_NE(saved_frames.open_window, nullptr);
	EXPECT_NE(saved_frames.progress, nullptr);
}

TEST_F(ReportSeam, WorkerAlertReachesThePresenterOnceOnTheMainThreadAndWakesTheLoop)
{
	REPORT_set_presenter(test_presenter);
	// A copy of the shell's requests with only wake replaced, so every other entry stays the
	// shell's own.
	frame_requests f = saved_frames;
	f.wake = [] { ++wake; };
	REPORT_set_frame_requests(f);

	std::thread worker([] {
		__MACIBM_alert(3, "From a worker", "b", "c", "d", alert_warning, "DIzivoz/Files/somewhere", 42);
	});
	worker.join();
	EXPECT_TRUE(taken().empty()) << "nothing is shown off the main thread";
	EXPECT_EQ(wake.load(), 1) << "an idle window is woken to show it";

	// Checking on the main thread hands the queued alert to the presenter; the second check finds
	// the queue already emptied by the first.
	THREAD_check_exception(1);
	THREAD_check_exception(1);  // taken once: a second look finds nothing
	const auto got = taken();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_TRUE(got[0].on_main);
	EXPECT_EQ(got[0].alert.line1, "From a worker");
	EXPECT_EQ(got[0].alert.line4, "d");
	EXPECT_EQ(got[0].alert.kind, alert_warning);
	EXPECT_EQ(got[0].alert.source_file, "DIzivoz/Files/somewhere");
	EXPECT_EQ(got[0].alert.source_line, 42);

	// On the main thread the presenter is called at once.
	__MACIBM_alert(0, "Here", "", "", "", alert_warning, "x", 1);
	ASSERT_EQ(taken().size(), 2u);
	EXPECT_EQ(taken()[1].alert.line1, "Here");
}

TEST_F(ReportSeam, ASinkStandsInFrontOfThePresenterUntilRemoved)
{
	REPORT_set_presenter(test_presenter);
	std::vector<std::string> sunk;
	{
		// While alerts is alive it takes every alert ahead of the presenter; leaving this block
		// removes it.
		alert_capture alerts;
		__MACIBM_alert(0, "to the sink", "", "", "", alert_fatal, "x", 1);
		for (const alert_record& a : alerts) sunk.push_back(a.line1);
	}
	__MACIBM_alert(0, "to the presenter", "", "", "", alert_warning, "x", 2);
	EXPECT_EQ(sunk, std::vector<std::string>{"to the sink"});
	ASSERT_EQ(taken().size(), 1u);
	EXPECT_EQ(taken()[0].alert.line1, "to the presenter");
}

TEST_F(ReportSeam, FrameRequestsFromAnyLayerReachTheFrameLoop)
{
	frame_requests f{};
	f.busy = [] { ++busy; };
	f.animate = [] { ++animate; };
	f.wake = [] { ++wake; };
	REPORT_set_frame_requests(f);
	MACIBM_frame_busy();
	MACIBM_frame_animate();
	MACIBM_frame_animate();
	// wake is raised from another thread here, the way a worker would raise it.
	std::thread([] { MACIBM_frame_wake(); }).join();
	EXPECT_EQ(busy.load(), 1);
	EXPECT_EQ(animate.load(), 2);
	EXPECT_EQ(wake.load(), 1);

	// Requests the loop has not registered are dropped, never a crash.
	REPORT_set_frame_requests(frame_requests{});
	MACIBM_frame_busy();
	MACIBM_frame_wake();
	REPORT_run_frame();
	REPORT_open_window(0);
	REPORT_progress("nothing to show it", nullptr);
	EXPECT_EQ(busy.load(), 1);
}

TEST(ReportSeamDeathTest, WithoutAPresenterAFatalAlertIsPrintedAndEndsTheProcess)
{
	// With no presenter the fatal alert goes to stderr as line1 and line2 joined by a space, then
	// the source file and line, and the process exits with status 1.
	EXPECT_EXIT(
	    {
		    REPORT_set_presenter(nullptr);
		    __MACIBM_alert(0, "No shell here", "second", "", "", alert_fatal, "DIzivoz/TEX/TEX_png", 7);
	    },
	    ::testing::ExitedWithCode(1), "No shell here second.*DIzivoz/TEX/TEX_png line 7");
}
