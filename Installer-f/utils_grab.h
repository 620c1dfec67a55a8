#pragma once
// The download loop: fetches every file marked for installation from the
// chosen server over up to four HTTP streams, extracts each archive into
// place and deletes files the release no longer has.
#include <string>

#include "DIzivoz/OOPS_cpp/http.h"

// The wizard's download globals (read by the engine, set by the wizard).
extern std::string temp_path;          // private temporary folder, ending in "/"
extern std::string install_name;       // name of the install set ("Not Yet Scanned" at start)
extern std::string server_name[10];    // host of each server of the list
extern std::string server_path[10];    // path of each server, ending in install name + "/"
extern std::string crnt_file_name;     // archive name of the file being worked on
extern std::string crnt_file_path;     // server path of that archive

// The server list's biased draw (integer part of n x r^1.5) over the servers
// 0..count-1 that are not in left_out (bit k for server k), in their order,
// so the lowest of those left is favoured; over all of them when every one
// is left out. Defined with the server list.
int draw_server_leaving_out(float r, int count, unsigned left_out);

// One non-blocking pass over the four streams (slots 2-5). Returns 1 when the
// whole run is finished (after the empty-folder clean-up), otherwise 0.
// Extraction failures never end the run: they set stg.install_problems.
int grab_files();

// Extracts one downloaded archive into the folder of destination (".7z" by
// the 7z reader, anything else as a zip), makes files under
// "Contents/MacOS/" executable and deletes the archive. A failed extraction
// sets stg.install_problems and raises a warning alert.
void extract_and_delete_file(std::string archive, std::string destination);

// A failed write or extraction that would fail again for every later file
// (full disk, read-only or vanished folder) stops the download loop once
// (grab_halted) instead of being reported per file; true when err is such a
// fault. folder is the folder written into, file the file being written.
bool halt_on_local_fault(int err, const std::string& folder, const std::string& file);

// Stopped, and every extraction handed out before has come back: the page
// may ask its question, which covers them all.
bool grab_halt_settled();

// The download's retries, for the page: the soonest next try among the
// streams whose file failed (failures 0 when none has).
struct grab_retry_info {
	int failures = 0;   // failed tries in a row of that file, on any server
	float wait = 0;     // seconds until its next try
	net_failure why;    // why the last try failed
	std::string url;    // the file's path on the server
};
grab_retry_info grab_retry_status();

// Seconds in which no pass can move anything: every stream with a file waits
// for that file's next try, and no transfer or extraction is under way. 0
// when a pass may move something now.
float grab_rest_seconds();

// A pass that finds nothing to do waits up to this long for the streams'
// news itself (5 ms unless set); 0 leaves the waiting to the caller, which
// then sleeps while grab_waits_for_news (the install page's frame loop,
// woken by the streams' news call).
void grab_set_quiet_wait(int ms);
struct grab_quiet_wait_scope {
	explicit grab_quiet_wait_scope(int ms);
	~grab_quiet_wait_scope();
	int was;
};
// The last pass moved nothing, and nothing can move before a stream has
// news (http.stream_news grows past *since), a retry is due or input
// comes: the caller may sleep until then.
bool grab_waits_for_news(unsigned long long* since = nullptr);

// Forgets every stream's retry schedule and a stop of the loop (a new run, or
// the user chose to go on).
void grab_retry_reset();
