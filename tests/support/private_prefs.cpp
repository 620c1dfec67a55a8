// A preferences folder of the test's own through $XDG_CONFIG_HOME.
#include "tests/support/private_prefs.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vtest {

private_prefs::private_prefs() : private_prefs(std::string()) {}

private_prefs::private_prefs(const std::string& config_home)
{
	if (config_home.empty()) {
		temp_.reset(new temp_folder);
		home_ = temp_->path() + "config/";
	} else {
		home_ = config_home.back() == '/' ? config_home : config_home + "/";
	}
	// Every folder on the way, as the caller may name one not made yet.
	for (size_t cut = home_.find('/', 1); cut != std::string::npos; cut = home_.find('/', cut + 1))
		::mkdir(home_.substr(0, cut).c_str(), 0755);
	folder_ = home_ + "Ventora/";
	::mkdir(folder_.c_str(), 0755);
	const char* was = std::getenv("XDG_CONFIG_HOME");
	had_ = was != nullptr;
	if (had_) was_ = was;
	setenv("XDG_CONFIG_HOME", home_.substr(0, home_.size() - 1).c_str(), 1);
}

private_prefs::~private_prefs()
{
	if (had_) setenv("XDG_CONFIG_HOME", was_.c_str(), 1);
	else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace vtest
