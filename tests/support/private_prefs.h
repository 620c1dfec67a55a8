#pragma once
// A preferences folder of the test's own: $XDG_CONFIG_HOME points at a
// folder of the test's (its Ventora/ folder made), and is as it was again
// once this goes. The lists of copies and the preferences file of the code
// under test land there, never in the user's.
#include <memory>
#include <string>

#include "tests/support/test_files.h"

namespace vtest {

class private_prefs {
public:
	// A fresh temporary folder, removed afterwards.
	private_prefs();
	// config_home instead (made when missing, kept afterwards).
	explicit private_prefs(const std::string& config_home);
	~private_prefs();
	private_prefs(const private_prefs&) = delete;
	private_prefs& operator=(const private_prefs&) = delete;

	const std::string& config_home() const { return home_; }  // ends in '/'
	const std::string& folder() const { return folder_; }     // config_home() + "Ventora/"
	// A file of the preferences folder.
	std::string operator()(const std::string& name) const { return folder_ + name; }

private:
	std::unique_ptr<temp_folder> temp_;
	std::string home_, folder_;
	bool had_ = false;
	std::string was_;
};

}  // namespace vtest
