// The download loop: fetches, extracts and places every file marked for
// installation, and deletes files the release dropped.
#include "Installer-f/utils_grab.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_faults.h"
#include "Installer-f/utils_links.h"

std::string temp_path;
std::string install_name = "Not Yet Scanned";
std::string server_name[10];
std::string server_path[10];
std::string crnt_file_name;
std::string crnt_file_path;

namespace {
const char* const kSource = "Installer-f/utils";
// Downloads up to this size stay in memory, read straight into the buffer
// each stream's thread keeps, and are extracted from there; larger zips go
// into place as they arrive (zip_arriving), so that no body is kept whole
// and none is written twice. Either way the download file is neither
// written nor read (once it has taken a download, so that a downloads'
// folder that cannot take one stops the run at the first file). A body and
// the byte read past it fit the buffer a body taken as it arrives is read
// through: a stream's thread holds that much, whatever the release.
const size_t body_in_memory_most = http_arriving_read - 1;
// How long the files handed out ahead last the streams, in seconds of the
// rate they are fetched at: the polling thread may be kept from its core
// that long without a stream waiting for it. Between these counts.
const double ahead_seconds = 0.05;
const size_t ahead_least = 16, ahead_most = 512;
// The rate is taken over windows this long (microseconds).
const unsigned long long rate_window_us = 100000;
// A pass with nothing to do waits this long for news from the streams (ms),
// unless its caller sleeps on that news itself (grab_set_quiet_wait).
int quiet_pass_wait_ms = 5;
// The last pass found nothing to do, with the streams' news at this count.
bool quiet_pass = false;
unsigned long long quiet_news = 0;

// Files whose extraction met a fault every later file would meet: fetched
// again, before any new file, once the user chose to go on.
std::vector<int> redo_files;

// Files that came damaged (other bytes than their signature, or larger
// than listed), by how many times: the first is fetched again, the second
// is reported.
std::map<int, int> damaged_tries;

// True when the file's damaged download is to be fetched again, false when
// it has had its second chance.
bool refetch_damaged(int file, int err, const std::string& destination)
{
	// A file the manifest gives no MD5 for can never come right.
	const bool again = sim_info[file].back().sig_want.is_md5() && ++damaged_tries[file] < 2;
	xer << "Damaged download of " << destination << ": " << error_str(err) << (again ? "; fetching it again" : "")
	    << ".\n";
	return again;
}

// ---- a file's way on its stream's thread: its download file and its extraction ----

// Gives the stream's slot a file for its downloads, whose name goes at
// once: a file made and deleted for every download costs the file system
// more than the download itself. It is made under a name of the loop's own
// beside the stream's archive name, never under that name, which the
// stream's thread may be writing a download of its own to right now. When
// none can be made, the download makes its own under the archive name (and
// meets the same fault, which it reports as it always has).
void give_archive(int slot, const std::string& name)
{
	const std::string path = app_path + name + ".spare";
	const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0) return;
	unlink(path.c_str());
	http.use_file(slot, fd, 0);
}

// What a stream's thread does with a downloaded archive, right after its
// transfer: extracts it into place, checked against the manifest as it is
// written. The download loop applies the result when it takes the file.
class extract_work : public http_body_work {
public:
	// A zip over the in-memory bound goes into place as it arrives.
	bool takes_arriving(long long length) override
	{
		if (!zip) return false;
		arriving = extract_arriving(job, length);
		return arriving != nullptr;
	}
	bool take(const char* data, size_t n) override
	{
		if (!arriving) return false;
		if (arriving->feed(data, n)) return true;
		arriving.reset();  // not a zip to take so: it comes whole
		return false;
	}
	void lost() override { arriving.reset(); }

	long long run(int fd, bool owned, long long size, const char* body, const std::string& local,
	              const std::atomic<bool>& stop) override
	{
		job.arriving = arriving.get();
		job.archive = local;
		job.fd = fd;
		job.recycle = !owned && fd >= 0;
		job.size = size;
		job.body = body;
		job.body_size = body ? (size_t)size : 0;
		// A file of its own is read through its descriptor: its name goes now.
		if (owned) delete_file(local);
		set_extract_cancel(&stop);
		extract_job_run(job);
		set_extract_cancel(nullptr);
		arriving.reset();
		if (!job.recycle) return http_size_unknown;
		job.fd = -1;  // the stream's, for its next archive
		return job.size;
	}
	extract_job job;
	bool zip = true;  // the archive is a zip (not a ".7z")
	std::unique_ptr<zip_arriving> arriving;
};

// The extraction of file into destination, for the stream that fetches it.
std::unique_ptr<http_body_work> extraction_of(int file, const std::string& destination, const file_version_struct& v,
                                              bool zip = true)
{
	std::unique_ptr<extract_work> w(new extract_work);
	w->zip = zip;
	w->job.copy = copy_of_run();
	w->job.file = file;
	w->job.destination = destination;
	w->job.expect = listed_file_expect(destination, v.sig_want, v.install_kb);
	return w;
}

void halt_run(local_fault kind, int err, const std::string& folder, const std::string& file);

// Applies a finished extraction: a file that did not extract is not
// installed, and not retried, unless the fault stops the run.
void apply_extraction(extract_job& job)
{
	if (job.staging_error && job.file >= 0 && job.file < (int)sim_info.size()) {
		// The downloads' folder could not take it: a disk error, as when the
		// download itself cannot write there. It comes again once the run goes on.
		halt_run(classify_local_error(job.error, temp_path), job.error, temp_path, job.archive);
		redo_files.push_back(job.file);
		next.done_download_kb -= sim_info[job.file].back().download_kb;
		return;
	}
	if (is_damaged_download(job.error) && job.file >= 0 && job.file < (int)sim_info.size() &&
	    refetch_damaged(job.file, job.error, job.destination)) {
		// Nothing of it was put in place; it comes again before any new file.
		redo_files.push_back(job.file);
		next.done_download_kb -= sim_info[job.file].back().download_kb;
		return;
	}
	if (job.error != 0 && job.file >= 0 && job.file < (int)sim_info.size() &&
	    halt_on_local_fault(job.error, dest_dir_path, job.destination)) {
		extract_job_report(job, true);
		redo_files.push_back(job.file);
		next.done_download_kb -= sim_info[job.file].back().download_kb;
		return;
	}
	extract_job_report(job);
	if (job.file < 0 || job.file >= (int)sim_info.size()) return;
	file_version_struct& v = sim_info[job.file].back();
	if (job.error == 0) v.have_is_want = 1;
	next.done_install_kb += v.install_kb;
}

// The server in use, kept inside the server arrays.
int server_index() { return std::max(0, std::min(stg.server_sel, 9)); }

int servers_listed() { return std::max(1, std::min(stg.server_count, 10)); }

// Per stream: the retry schedule of its file, which a new file starts
// afresh. A failed file goes at once to a server it has not been asked of;
// once every server has failed it, each server asked again waits for the
// file's pacer, which keeps growing from server to server: however many
// servers fail, the file costs one request a server, then the pace of one.
struct stream_retry {
	int file = -1;
	int server = -1;         // where the file's next try goes (-1: the server in use)
	unsigned asked = 0;      // servers the file was asked of (bit k for server k)
	unsigned failed = 0;     // servers that failed it since every one had
	int failures = 0;        // failed tries in a row, on any server
	retry_pacer pacer;       // the wait before a server is asked again
	net_failure why;
	std::string url;  // what was asked for
};
static_assert(http_slot_first_stream + next_stream_count <= http_slot_count, "a transfer slot for every stream");
stream_retry stream_retries[next_stream_count];
// Per file: the server its transfer under way was asked of (the one handed
// out ahead was asked of the server in use then).
std::map<int, int> asked_from;

stream_retry& retry_of(int stream, int file)
{
	stream_retry& r = stream_retries[stream];
	if (r.file != file) {
		r = stream_retry();
		r.file = file;
	}
	return r;
}

// The server the stream's file is asked of next.
int server_for(int stream, int file)
{
	const stream_retry& r = stream_retries[stream];
	return r.file == file && r.server >= 0 && r.server < servers_listed() ? r.server : server_index();
}

// A failed try of a stream's file: its next server is drawn as the server
// list draws one, leaving out those that failed it until every one has.
void failed_try(int stream, int slot, const std::string& url)
{
	stream_retry& r = stream_retries[stream];
	r.why = http.last_failure[slot];
	r.url = url;
	++r.failures;
	const int count = servers_listed();
	const unsigned every = (1u << count) - 1;
	auto from = asked_from.find(r.file);
	const int failed_on = from != asked_from.end() ? from->second : server_index();
	asked_from.erase(r.file);
	r.asked |= 1u << failed_on;
	r.failed |= 1u << failed_on;
	// Every server failed it: a new round, in which the one that failed last
	// comes last.
	if ((r.failed & every) == every) r.failed = count > 1 ? 1u << failed_on : 0;
	r.server = draw_server_leaving_out(random_unit(), count, r.failed);
	stg.server_sel = r.server;
	if (r.asked & (1u << r.server))
		r.pacer.note_failure(xtim.elapsed, retry_jitter());
	else
		r.pacer.next_try = xtim.elapsed;
}

// The first fault of a run that stops it (fault_none counts as a failed write).
void halt_run(local_fault kind, int err, const std::string& folder, const std::string& file)
{
	if (grab_halted()) return;
	run_halt h;
	h.kind = kind == fault_none ? fault_cannot_write : kind;
	h.code = err;
	h.folder = folder;
	h.file = file;
	grab_halt_set(h);
	xer << "Stopped the run: " << file << ": " << error_str(err) << " (" << err << ")\n" << std::flush;
}

// ---- streams joining and leaving, and the files handed out ahead ----

// Streams that are to retire once they have had what their thread took
// (a stream retires when it finished a file; one with a thread ahead of it
// has more to give first).
bool retiring[next_stream_count] = {};
// A stream's file whose download is in while its thread extracts it has
// already let a stream join: its finish lets none more.
bool joined_on[next_stream_count] = {};
// The server the files handed out ahead are to be fetched from.
int queued_server = -1;
// The rate files are answered at, for how many to hand out ahead.
unsigned long long rate_since_us = 0;
int rate_files = 0;
double files_per_second = 0;

int slot_of(int stream) { return http_slot_first_stream + stream; }

// Files given back to the download loop: fetched before any new file, the
// first of them first.
void give_back_files(const std::vector<int>& files)
{
	for (auto it = files.rbegin(); it != files.rend(); ++it)
		if (*it >= 0 && *it < (int)sim_info.size()) redo_files.push_back(*it);
}

// Stops the streams for the page's question: their transfers end and their
// partial archives go; each keeps its file for when the run goes on, and
// what was handed out ahead is handed out again then.
void halt_streams()
{
	std::vector<int> back;
	for (const http_order& o : http.stream_unqueue()) back.push_back(o.tag);
	for (int i = 0; i < next_stream_count; ++i) {
		const std::vector<int> taken = http.stream_cancel(slot_of(i));
		back.insert(back.end(), taken.begin(), taken.end());
		http.cancel(slot_of(i));
		if (temp_path.empty()) continue;
		delete_file(temp_path + std::to_string(i) + ".zip");
		delete_file(temp_path + std::to_string(i) + ".7z");
		delete_file(temp_path + std::to_string(i) + ".zip.spare");
	}
	std::sort(back.begin(), back.end());
	give_back_files(back);
}

// How many streams the download rate asks for.
int wanted_streams()
{
	float secs = xtim.elapsed - next.start_time;
	if (secs < 1.0f) secs = 1.0f;
	const float rate = (next.done_download_kb + next.inflight_kb) / secs;
	int wanted = stg.stream_count;
	if (wanted == 0) {
		if (rate > 200) wanted = 9;
		else if (rate > 150) wanted = 8;
		else if (rate > 100) wanted = 6;
		else if (rate > 50) wanted = 4;
		else wanted = 2;
	}
	return wanted;
}

int active_streams()
{
	int active = 0;
	for (int s = 0; s < next_stream_count; ++s) active += next.active[s] && !retiring[s] ? 1 : 0;
	return active;
}

// The inactive (or retiring) stream with the lowest index joins when fewer
// than wanted are active; true when one did.
bool join_stream(int active, int wanted)
{
	if (active >= wanted) return false;
	for (int s = 0; s < next_stream_count; ++s)
		if (!next.active[s] || retiring[s]) {
			if (!next.active[s]) next.wants_file[s] = 1;
			next.active[s] = 1;
			retiring[s] = false;
			if (http.streams_started() && next.wants_file[s]) http.stream_allow(slot_of(s), true);
			return true;
		}
	return false;
}

// Joins or retires streams by the download rate once stream i finished a file.
void adjust_streams(int i)
{
	const int wanted = wanted_streams();
	const int active = active_streams();
	if (!joined_on[i]) join_stream(active, wanted);
	joined_on[i] = false;
	if (wanted < active) {
		next.wants_file[i] = 1;
		if (!http.streams_started()) {
			next.active[i] = 0;
			return;
		}
		// What its thread took ahead comes first.
		retiring[i] = true;
		http.stream_allow(slot_of(i), false);
	} else {
		next.wants_file[i] = 1;
	}
}

// A stream's first file, a retry or a ".7z" is asked for on the stream's
// own slot: its file, its bound and its extraction.
void ask_on_slot(int i, int file, const std::string& archive, const std::string& destination, const file_version_struct& v)
{
	const int slot = slot_of(i);
	if (!http.streams_started()) http.start_streams();
	if (http.stream_current(slot)) return;
	http.keep_file(slot, true);
	http.limit_body(slot, (long long)listed_size_bound(v.download_kb));
	if (!http.has_file(slot)) give_archive(slot, archive);
	http.keep_small_body(slot, body_in_memory_most);
	http.then_work(slot, extraction_of(file, destination, v, archive.size() < 3 || archive.compare(archive.size() - 3, 3, ".7z") != 0));
}

// What the streams fetch without waiting for the loop: the next files, for
// whichever stream is free first, while the streams fetch.
http_order order_for(int file)
{
	http_order o;
	o.tag = file;
	const file_version_struct& v = sim_info[file].back();
	std::string rel = v.path;
	trim_dest_folder(rel);
	// Anything but a download is done by the loop in the stream's turn.
	if (v.path.empty() || v.path.back() == '/' || !dest_relative_path_ok(rel) || v.remove || !v.install) {
		o.transfer = false;
		return o;
	}
	o.server = server_name[server_index()];
	o.path = server_path[server_index()] + v.path + ".zip";
	asked_from[file] = server_index();
	o.local_prefix = temp_path;
	o.local_suffix = ".zip";
	o.limit = (long long)listed_size_bound(v.download_kb);
	o.body_most = body_in_memory_most;
	o.work = extraction_of(file, dest_dir_path + rel, v);
	return o;
}

void hand_out_ahead(int count)
{
	if (!http.streams_started() || grab_halted()) return;
	bool fetching = false;
	for (int i = 0; i < next_stream_count; ++i) {
		fetching |= next.active[i] && http.stream_current(slot_of(i));
		// Each stream fetching ahead has its file to write into.
		if (next.active[i] && !retiring[i] && !http.has_file(slot_of(i)))
			give_archive(slot_of(i), temp_path + std::to_string(i) + ".zip");
	}
	if (!fetching) return;
	if (queued_server != server_index()) {
		// Drawn anew: what waits is fetched from the new server.
		std::vector<int> back;
		for (const http_order& o : http.stream_unqueue()) back.push_back(o.tag);
		give_back_files(back);
		queued_server = server_index();
	}
	// The rate is measured from the first hand-out; the first window's
	// rate stands alone, so a short install does not run on the least.
	const unsigned long long now = xtim.microsecs();
	if (!rate_since_us) {
		rate_since_us = now;
		rate_files = 0;
	} else if (now - rate_since_us >= rate_window_us) {
		const double rate = rate_files / ((now - rate_since_us) * 1e-6);
		files_per_second = files_per_second > 0 ? files_per_second * 0.5 + rate * 0.5 : rate;
		rate_since_us = now;
		rate_files = 0;
	}
	const size_t ahead = std::max(ahead_least, std::min(ahead_most, (size_t)(files_per_second * ahead_seconds)));
	const size_t have = http.stream_queued();
	std::vector<http_order> orders;
	while (have + orders.size() < ahead) {
		int f;
		if (!redo_files.empty()) {
			f = redo_files.back();
			redo_files.pop_back();
		} else if (next.next_file < count) {
			f = next.next_file++;
		} else {
			break;
		}
		orders.push_back(order_for(f));
	}
	http.stream_low_water(ahead / 2);
	http.stream_queue(orders);
}
}  // namespace

// ---- what the install pages ask of the loop ----

void extract_and_delete_file(std::string archive, std::string destination)
{
	extract_job job = extract_job_take(copy_of_run(), -1, archive, destination);
	extract_job_run(job);
	extract_job_report(job);
}

bool halt_on_local_fault(int err, const std::string& folder, const std::string& file)
{
	const local_fault kind = classify_local_error(err, folder);
	if (kind == fault_none) return false;
	halt_run(kind, err, folder, file);
	return true;
}

bool grab_halt_settled() { return grab_halted() && !http.stream_working(); }

void grab_set_quiet_wait(int ms) { quiet_pass_wait_ms = std::max(0, ms); }
grab_quiet_wait_scope::grab_quiet_wait_scope(int ms) : was(quiet_pass_wait_ms) { grab_set_quiet_wait(ms); }
grab_quiet_wait_scope::~grab_quiet_wait_scope() { grab_set_quiet_wait(was); }

bool grab_waits_for_news(unsigned long long* since)
{
	if (since) *since = quiet_news;
	return quiet_pass && http.streams_started() && http.stream_news() == quiet_news;
}

grab_retry_info grab_retry_status()
{
	grab_retry_info out;
	for (int i = 0; i < next_stream_count; ++i) {
		const stream_retry& r = stream_retries[i];
		if (!next.active[i] || r.file != next.stream_file[i] || r.failures == 0) continue;
		const float wait = r.pacer.wait_left(xtim.elapsed);
		if (out.failures == 0 || wait < out.wait) {
			out.failures = r.failures;
			out.wait = wait;
			out.why = r.why;
			out.url = r.url;
		}
	}
	return out;
}

float grab_rest_seconds()
{
	if (grab_halted() || !redo_files.empty()) return 0;
	float rest = 0;
	for (int i = 0; i < next_stream_count; ++i) {
		if (!next.active[i]) continue;
		// A stream free for a file takes one, if any is left.
		if (next.wants_file[i] && next.next_file < (int)sim_info.size()) return 0;
		if (next.wants_file[i] || next.stream_file[i] < 0 || next.stream_file[i] >= (int)sim_info.size()) continue;
		const stream_retry& r = stream_retries[i];
		if (http.slot[slot_of(i)] || http.stream_current(slot_of(i)) || r.file != next.stream_file[i]) return 0;
		const float wait = r.pacer.wait_left(xtim.elapsed);
		if (!(wait > 0)) return 0;
		rest = rest > 0 ? std::min(rest, wait) : wait;
	}
	return rest > 0 && !http.stream_working() ? rest : 0;
}

void grab_retry_reset()
{
	// A new run starts with the streams' threads of its own.
	http.stop_streams();
	for (stream_retry& r : stream_retries) r = stream_retry();
	asked_from.clear();
	// The page's retry text tells the reason of a failure of this run: with
	// the reasons gone, so is the failure (a new run would otherwise show the
	// last run's failure, without its reason, until a file comes).
	stg.download_failed = 0;
	for (bool& r : retiring) r = false;
	for (bool& j : joined_on) j = false;
	redo_files.clear();
	damaged_tries.clear();
	queued_server = -1;
	rate_since_us = 0;
	rate_files = 0;
	files_per_second = 0;
	grab_halt_clear();
}

// ---- the loop's passes ----

// Per stream: the global-scenery file of the stream is being asked for as
// ".7z" after its ".zip" failed (maker releases hold pre-made tiles as .7z).
static int ask_7z[next_stream_count] = {};

namespace {
enum turn_result { turn_waits, turn_finished, turn_stopped };

// Stream i's turn: it takes a file when it wants one, and moves that file on.
turn_result stream_turn(int i, int count)
{
	const int slot = slot_of(i);
	if (next.wants_file[i]) {
		ask_7z[i] = 0;
		joined_on[i] = false;
		int took = -1;
		if (http.streams_started()) {
			took = http.stream_next(slot);
			if (took < 0 && retiring[i]) {
				// Nothing more ahead of it: it retires now.
				next.active[i] = 0;
				retiring[i] = false;
				return turn_waits;
			}
			if (took < 0 && http.stream_queued() > 0) {
				// Its thread takes the next file handed out.
				http.stream_allow(slot, true);
				return turn_waits;
			}
			if (took >= 0 && !retiring[i]) http.stream_allow(slot, true);
		}
		if (took >= 0) {
			next.stream_file[i] = took;
		} else if (!redo_files.empty()) {
			next.stream_file[i] = redo_files.back();
			redo_files.pop_back();
		} else {
			next.stream_file[i] = next.next_file;
			next.next_file = std::max(0, std::min(count, next.next_file + 1));
		}
	}
	if (next.stream_file[i] >= count || next.stream_file[i] < 0) return turn_waits;
	file_version_struct& v = sim_info[next.stream_file[i]].back();
	const std::string suffix = ask_7z[i] ? ".7z" : ".zip";
	const int server = server_for(i, next.stream_file[i]);
	std::string url;
	url.reserve(server_path[server].size() + v.path.size() + suffix.size());
	url.append(server_path[server]).append(v.path).append(suffix);
	std::string rel = v.path;
	trim_dest_folder(rel);
	const std::string destination = dest_dir_path + rel;
	next.wants_file[i] = 0;
	crnt_file_name.assign(url, url.rfind('/') + 1);
	crnt_file_path = url;

	bool finished = false;
	if (!v.path.empty() && v.path.back() == '/') {
		__MACIBM_alert(0, "I am working through the list and found a path that has no file!",
		               "This is impossible to download or delete!", "It is:", v.path, alert_fatal, kSource, 2420);
		// Reached only when the alert returns: a folder is neither fetched nor deleted.
		finished = true;
	} else if (!dest_relative_path_ok(rel)) {
		// A manifest path that would leave the destination is neither
		// fetched nor deleted.
		if (v.install || v.remove) {
			stg.install_problems = 1;
			xer << "WARNING: refusing a path outside the destination: " << v.path << "\n";
		}
		finished = true;
	} else if (v.remove) {
		stg.action = 0;
		const int err = delete_dropped_file(destination);
		if (stg.log_actions)
			xer << "now we want to nuke a file: DELETING  file " << destination << ", with result=" << err << ".\n";
		add_folder_chain(destination, deleted_files);
		crash_point("delete-done", destination);
		if (err && show_del_err(err))
			__MACIBM_alert(0, "Could not delete a file that I no longer want to have!",
			               UTL_translate_string(error_str(err)), destination, "", alert_fatal, kSource, 2445);
		finished = true;
	} else if (v.install) {
		stg.action = 1;
		const std::string archive = temp_path + std::to_string(i) + suffix;
		stream_retry& retry = retry_of(i, next.stream_file[i]);
		// A file that failed waits for its next try; the other streams go on.
		if (!retry.pacer.due(xtim.elapsed)) return turn_waits;
		// A transfer under way was asked of its own server already.
		if (!http.slot[slot] && !http.stream_current(slot)) asked_from[next.stream_file[i]] = server;
		ask_on_slot(i, next.stream_file[i], archive, destination, v);
		const int got = http.net_check(slot, server_name[server], url, archive);
		if (got == net_failed && http.last_failure[slot].kind == net_fail_local_file) {
			// The temporary folder cannot take the download: a disk
			// error, never a network retry.
			const int err = http.last_failure[slot].os_error;
			halt_run(classify_local_error(err, temp_path), err, temp_path, archive);
			halt_streams();
			return turn_stopped;
		}
		if (got == 0) {
			float percent = 0;
			long long received = 0, expected = 0;
			if (http.transfer_progress(slot, &received, &expected)) {
				if (expected == -1)
					percent = -1.0f;
				else if (expected > 0)
					percent = (float)((double)received * 100.0 / (double)expected);
			}
			stg.file_progress = percent * 0.01f;
			next.inflight_kb += stg.file_progress * v.download_kb;
			// Its download is in and its thread extracts it: the file is
			// done as far as the network goes, and a stream may join now
			// rather than once the extraction is over.
			if (expected >= 0 && received == expected && !joined_on[i] && http.streams_started())
				joined_on[i] = join_stream(active_streams(), wanted_streams());
		} else if (got == net_failed && http.last_failure[slot].kind == net_fail_too_big &&
		           !refetch_damaged(next.stream_file[i], err_archive_too_big, destination)) {
			// Larger than listed a second time: reported as a damaged archive.
			ask_7z[i] = 0;
			extract_job damaged;
			damaged.file = next.stream_file[i];
			damaged.archive = archive;
			damaged.destination = destination;
			damaged.error = err_archive_too_big;
			extract_job_report(damaged);
			next.done_download_kb += v.download_kb;
			next.done_install_kb += v.install_kb;
			finished = true;
		} else if (got == 2 && v.is_global && !ask_7z[i]) {
			// Asked for once more as a pre-made ".7z" before the file counts as failed.
			ask_7z[i] = 1;
		} else if (got == 2) {
			ask_7z[i] = 0;
			// Only this file is asked for again, on this stream, when its
			// wait is over.
			stg.download_failed = 1;
			failed_try(i, slot, url);
			next.wants_file[i] = 0;
		} else {
			retry.pacer.reset();
			retry.failures = 0;
			asked_from.erase(next.stream_file[i]);
			// The failure text stays while another stream's file waits for its retry.
			stg.download_failed = grab_retry_status().failures > 0 ? 1 : 0;
			++rate_files;
			// Extracted by the stream's thread; installed now.
			next.done_download_kb += v.download_kb;
			std::unique_ptr<http_body_work> work = http.finished_work(slot);
			if (extract_work* done = dynamic_cast<extract_work*>(work.get())) apply_extraction(done->job);
			finished = true;
		}
	} else {
		stg.action = v.have_is_want ? 2 : 3;
		finished = true;
	}
	if (finished) adjust_streams(i);
	// An extraction may have stopped the run.
	if (grab_halted()) {
		halt_streams();
		return turn_stopped;
	}
	return finished ? turn_finished : turn_waits;
}
}  // namespace

int grab_files()
{
	const int count = (int)sim_info.size();
	next.inflight_kb = 0;
	const unsigned long long news = http.stream_news();
	quiet_pass = false;
	// Stopped for the page's question: nothing moves until it was answered.
	if (grab_halted()) return 0;
	const unsigned long long transfers_were = http.progress();
	bool moved = false;
	for (int i = 0; i < next_stream_count; ++i) {
		if (!next.active[i]) continue;
		// A stream takes every file its thread has ready in one turn;
		// without its thread, one file a pass.
		for (;;) {
			const turn_result r = stream_turn(i, count);
			if (r == turn_stopped) return 0;
			if (r != turn_finished) break;
			moved = true;
			if (!next.active[i] || !http.stream_ready(slot_of(i))) break;
		}
	}
	hand_out_ahead(count);
	// A download that is in is news while another stream may join on it.
	http.stream_tell_downloads(active_streams() < std::min(next_stream_count, wanted_streams()));
	bool busy = http.stream_pending() || !redo_files.empty();
	for (int i = 0; i < next_stream_count; ++i) busy |= next.active[i] && next.stream_file[i] < count;
	if (busy) {
		// A pass that found nothing to do waits a moment for the network
		// (or the streams' news) instead of asking every socket again at once.
		if (moved) return 0;
		if (http.streams_started()) {
			// Every transfer is on a stream's thread: until one has news
			// (a file done, a failure, the hand-out running low) the loop
			// has nothing to do.
			quiet_pass = true;
			quiet_news = news;
			http.wait_streams(news, quiet_pass_wait_ms);
		} else if (http.progress() == transfers_were) {
			http.wait(1);
		}
		return 0;
	}
	// Nothing more to fetch: the streams' threads end, and the connections
	// kept for their server's close go now (those it has closed leave
	// nothing behind).
	http.stop_streams();
	for (int i = 0; i < next_stream_count; ++i) http.drop_file(slot_of(i));
	http.close_parked(true);
	beneath_forget_root();

	next.all_done = 1;
	// Folders of dropped files are tried at every run, so one killed
	// between its deletions still ends without their empty folders.
	std::set<std::string> folders = deleted_files;
	add_gone_folders(folders);
	delete_empty_folders(folders);
	return 1;
}
