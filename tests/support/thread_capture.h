#pragma once
// Helpers for the thread-layer tests: capture alerts and the log.
#include <fstream>
#include <sstream>
#include <string>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "tests/support/alert_capture.h"

inline std::string slurp_file(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// Points the log at a fresh file for the test; text() reads it back.
class log_capture {
public:
	explicit log_capture(const std::string& name) : path(name)
	{
		xer.close();
		xer.open(path);
	}
	~log_capture() { xer.close(); }
	std::string text()
	{
		xer.flush();
		return slurp_file(path);
	}
	std::string path;
};
