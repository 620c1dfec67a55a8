// Alerts collected instead of shown, and the check of what an alert carried.
#include "tests/support/alert_capture.h"

alert_capture::alert_capture(alert_sink_fn then)
{
	// The alert is stored under the lock before then runs, so a then that throws still leaves the
	// alert in seen.
	MACIBM_set_alert_sink([this, then](const alert_record& a) {
		{
			std::lock_guard<std::mutex> g(lock);
			seen.push_back(a);
		}
		if (then) then(a);
	});
}

alert_capture::~alert_capture() { MACIBM_set_alert_sink(nullptr); }

std::vector<alert_record> alert_capture::taken() const
{
	std::lock_guard<std::mutex> g(lock);
	// Returns a copy made under the lock; the indexing members in the header read seen without it.
	return seen;
}

void alert_capture::clear()
{
	std::lock_guard<std::mutex> g(lock);
	seen.clear();
}

namespace {
// Adds one line to the message and sets bad only when the values differ, so a failure lists just
// the fields that differ, each with both printed values.
template <class T>
void differs(::testing::Message& m, bool& bad, const char* field, const T& got, const T& want)
{
	if (got == want) return;
	bad = true;
	m << "\n  " << field << ": got " << ::testing::PrintToString(got) << ", want "
	  << ::testing::PrintToString(want);
}
}  // namespace

::testing::AssertionResult alert_is(const alert_record& a, const alert_want& w)
{
	::testing::Message m;
	bool bad = false;
	differs(m, bad, "line1", a.line1, w.line1);
	differs(m, bad, "line2", a.line2, w.line2);
	differs(m, bad, "line3", a.line3, w.line3);
	differs(m, bad, "line4", a.line4, w.line4);
	differs(m, bad, "kind", a.kind, w.kind);
	differs(m, bad, "source_file", a.source_file, w.source_file);
	differs(m, bad, "source_line", a.source_line, w.source_line);
	if (!bad) return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "the alert differs:" << m;
}
