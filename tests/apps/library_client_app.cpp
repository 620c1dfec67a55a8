// A program written against the library's own interfaces as other code
// calls them: the log `xer` used as the std::ofstream it is, the disc and
// checksum tasks made as the engine makes them, and launch_app handing over
// to another program.
//   library_client_app LOG PROGRAM ARG FINISH
// writes two lines to LOG, then starts PROGRAM with ARG (empty: none) and
// FINISH as launch_app's flag. launch_app ends this program with status 1
// once PROGRAM runs; a failed start prints its error and ends with status 3.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "Installer-f/utils_tasks.h"

static_assert(std::is_base_of<std::ofstream, std::remove_reference_t<decltype(xer)>>::value,
              "the log is an std::ofstream");
static_assert(std::is_same<decltype(&launch_app), int (*)(const std::string&, const std::string&, int)>::value,
              "launch_app(app, arg, finish)");
static_assert(std::is_constructible<checksum_task, int, int>::value, "checksum_task(first, last)");
static_assert(std::is_constructible<dvd_unpack_task, int, const std::string&>::value,
              "dvd_unpack_task(file, temp_folder)");
static_assert(std::is_base_of<UTL_work_task, checksum_task>::value && std::is_base_of<UTL_work_task, dvd_unpack_task>::value,
              "both are pool tasks");

namespace {
// The tasks' fields, by name and type.
[[maybe_unused]] int checksum_task::*const first_field = &checksum_task::first;
[[maybe_unused]] int checksum_task::*const last_field = &checksum_task::last;
[[maybe_unused]] int dvd_unpack_task::*const file_field = &dvd_unpack_task::file;
[[maybe_unused]] bool dvd_unpack_task::*const copied_field = &dvd_unpack_task::copied;
[[maybe_unused]] std::string dvd_unpack_task::*const source_field = &dvd_unpack_task::source;
[[maybe_unused]] std::string dvd_unpack_task::*const temp_field = &dvd_unpack_task::temp;
[[maybe_unused]] std::string dvd_unpack_task::*const destination_field = &dvd_unpack_task::destination;
[[maybe_unused]] std::string dvd_unpack_task::*const error_text_field = &dvd_unpack_task::error_text;
[[maybe_unused]] int dvd_unpack_task::*const error_code_field = &dvd_unpack_task::error_code;
}  // namespace

int main(int argc, char** argv)
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: library_client_app LOG PROGRAM ARG FINISH\n");
		return 2;
	}
	xer.open(argv[1], std::ios::out | std::ios::trunc);
	if (!xer.is_open()) return 4;
	xer << "written through xer " << 42 << "\n";
	xer.close();
	std::ofstream& log = xer;
	xer.open(argv[1], std::ios::app);
	log << "and through the std::ofstream it is\n";

	const int err = launch_app(argv[2], argv[3], std::atoi(argv[4]));
	std::printf("launch_app returned %d\n", err);
	return 3;
}
