// An installed copy of many files and the release listing exactly them.
#include "tests/support/big_copy.h"

#include <sys/stat.h>

#include <ctime>

#include "tests/support/grab_release.h"
#include "tests/support/http_server.h"
#include "tests/support/maker_master.h"

namespace vtest {

// Each of the count sparse files holds size zero bytes, so one md5 of zeros serves every FILE
// line. Returns "" or names the first file written at the wrong size.
std::string make_big_copy(http_server& server, const std::string& host, const std::string& top,
                          const std::string& dest, int count, int64_t size)
{
	mtest::make_dirs(dest + "Resources/bulk/");
	for (const char* f : {"Airfoils", "Instructions", "Output"}) mkdir((dest + f).c_str(), 0755);
	const std::string sig = md5_hex(std::string((size_t)size, '\0'));
	// Sizes are listed in whole thousands, rounded down: size 2500 gives 2.
	const std::string kb = std::to_string(size / 1000);
	std::string text = "I\n900 version\nINSTALLER\n\n";
	for (int i = 0; i < count; ++i) {
		const std::string folder = "Resources/bulk/" + std::to_string(i / 100) + "/";
		// Files 0..99 go in folder 0/, 100..199 in 1/; each folder is made at its first file.
		if (i % 100 == 0) mkdir((dest + folder).c_str(), 0755);
		const std::string rel = folder + "f" + std::to_string(i) + ".dat";
		mtest::make_sparse(dest + rel, size);
		if (mtest::size_of(dest + rel) != size) return "cannot write " + dest + rel;
		text += "FILE 0 0 900 " + kb + " " + kb + " " + sig + " " + top + "/" + rel + "\n";
	}
	server.put_file(host, "/" + top + "/directory.txt.zip", make_zip_bytes("directory.txt", text, 0644, 1700000000, false));
	return "";
}

}  // namespace vtest
