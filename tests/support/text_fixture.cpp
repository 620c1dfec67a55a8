// A temporary resource folder and a captured log for the translation and
// preference tests.
#include "tests/support/text_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"

text_sandbox::text_sandbox()
{
	// mkdtemp replaces the trailing XXXXXX in place, so it is handed the string's own writable
	// buffer instead of a copy.
	std::string tmpl = (std::filesystem::temp_directory_path() / "ventora-text-XXXXXX").string();
	if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
	// The trailing slash lets write() and log_path_ append a plain file name.
	dir_ = tmpl + "/";
	log_path_ = dir_ + "log.txt";
	// Resources are looked up in the sandbox until the destructor sets the root back to an empty
	// path.
	UTL_set_resource_root(dir_);
	xer.open(log_path_);
}

text_sandbox::~text_sandbox()
{
	xer.close();
	UTL_set_resource_root("");
	std::error_code ec;
	// The error_code overload keeps a failed removal from throwing out of the destructor.
	std::filesystem::remove_all(dir_, ec);
}

std::string text_sandbox::write(const std::string& name, const std::string& bytes) const
{
	std::string path = dir_ + name;
	// Creating the parent folders lets a name hold subfolders, such as "a/b.txt"; trunc replaces
	// any earlier content.
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
	return path;
}

std::string text_sandbox::take_log()
{
	// Closing flushes what the log stream still buffered, so the read sees every line; the stream
	// is then reopened on the same path.
	xer.close();
	std::string text = text_read_file(log_path_);
	xer.open(log_path_);
	return text;
}

std::string text_read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}
