#pragma once
// Alerts collected instead of shown, and the one check of what an alert
// carried, for a test or a row of a test's table.
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "DIzivoz/Thread/hl_report.h"

// Takes every alert raised while it lives, in order; alerts are shown again
// when it goes. Read it on the thread that raises (the main thread once the
// thread layer runs); taken() is a copy that is safe from any thread. A test
// that must act on an alert as it comes gives `then`, called once the alert
// is kept; it may throw to unwind the caller, as a fatal alert would.
class alert_capture {
public:
	explicit alert_capture(alert_sink_fn then = nullptr);
	~alert_capture();
	alert_capture(const alert_capture&) = delete;
	alert_capture& operator=(const alert_capture&) = delete;

	std::vector<alert_record> taken() const;
	void clear();

	std::size_t size() const { return seen.size(); }
	bool empty() const { return seen.empty(); }
	const alert_record& operator[](std::size_t i) const { return seen[i]; }
	const alert_record& front() const { return seen.front(); }
	const alert_record& back() const { return seen.back(); }
	std::vector<alert_record>::const_iterator begin() const { return seen.begin(); }
	std::vector<alert_record>::const_iterator end() const { return seen.end(); }

private:
	mutable std::mutex lock;
	std::vector<alert_record> seen;
};

// What an alert should carry, field by field.
struct alert_want {
	std::string line1, line2, line3, line4;
	int kind;
	std::string source_file;
	int source_line;
};

// Every field as wanted; a failure names each field that differs, so a table
// adds only the name of its row: EXPECT_TRUE(alert_is(a, row.alert)) << row.name.
::testing::AssertionResult alert_is(const alert_record& a, const alert_want& want);
