#pragma once
// Drives the engine the way the web-demo and update pages do, without a
// window: the steps before the first download frame, then download frames.
#include <functional>
#include <string>

namespace vtest {

class http_server;

// Points the engine at one server of the loopback server, reached through its
// proxy form so that any host name works: start values of the state record,
// server 0 = host + path (which ends in '/'), the destination and the
// staging folders (the staging folder is made), the frame clock at 0.
void point_engine_at(const http_server& server, const std::string& host, const std::string& path,
                     const std::string& dest, const std::string& staging);
// The same for a server of another process, by its port, reached through
// proxy_host (a name or a dotted quad) on that port; port 0: no proxy, the
// host itself is asked on port 80.
void point_engine_at(unsigned short port, const std::string& host, const std::string& path, const std::string& dest,
                     const std::string& staging, const std::string& proxy_host = "127.0.0.1");

// Stops every transfer and checksum task, forgets the proxy and the manifest.
void release_engine();

// Fetches server 0's "directory.txt.zip" into the temporary folder, as the
// server pages do, and unzips it there; the frame clock follows now(). Empty
// when the manifest is there, else what failed.
std::string fetch_manifest(const std::function<float()>& now);

// Reads the unzipped manifest, checksums the destination, takes every tile,
// totals the sizes, decides per file, makes the folders and resets the
// streams at time now. Empty when ready, else the step that refused.
std::string prepare_install(const std::string& manifest, float now);

// Links are refused as on a disk that holds none, for the guard's life.
struct disk_without_links {
	disk_without_links();
	~disk_without_links();
};

// Puts a link holding text at dest_dir_path + rel as a release's archive
// does (its folder must exist): the copy knows it for the installer's. The
// extraction's code.
int release_link(const std::string& rel, const std::string& text);
// A link an earlier version of the installer made for a release, which
// asked for any link it liked and knew it by its place only: the link, and
// the line of the copy's record naming its place (the record begun first).
int earlier_release_link(const std::string& rel, const std::string& text);
// A link the version before this one made for a release (it made links whose
// text climbs, known by identity): the link, its line in the copy's record
// (the record begun first) and in the list of every link made for the user's
// copies in the preferences folder, as that version wrote them.
int earlier_listed_link(const std::string& rel, const std::string& text);

// One frame of the install page: grab_files until it reports the run
// finished or budget_ms have passed, calling each_pass after every call.
// 1 when the run is finished.
int install_frame(int budget_ms, const std::function<void()>& each_pass = nullptr);

// One frame as the install page paces it: grab_files, its passes not
// waiting themselves, until the run is finished, budget_ms have passed or a
// pass finds nothing to do before a stream's news; then, in that last case,
// a sleep until the news, the page's next figures (a second) or a retry is
// due. 1 when the run is finished.
int install_page_frame(int budget_ms, const std::function<void()>& each_pass = nullptr);

}  // namespace vtest
