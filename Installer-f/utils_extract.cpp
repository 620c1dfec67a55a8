// Extraction of downloaded archives, on any thread; the main thread applies
// what they finished.
#include "Installer-f/utils_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_links.h"

namespace {
const char* const kSource = "Installer-f/utils";

bool ends_with(const std::string& s, const char* tail)
{
	const size_t n = std::char_traits<char>::length(tail);
	return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_mac_exec(const std::string& destination) { return destination.find("Contents/MacOS/") != std::string::npos; }

}  // namespace

uint64_t listed_size_bound(double kb)
{
	// The manifest reader takes no size past listed_kb_most: the bound stays far inside 64 bits.
	const double bytes = kb > 0 ? std::min(kb, (double)listed_kb_most) * 1000.0 : 0.0;
	return (uint64_t)(bytes * 1.0001) + 1000 + 16384;
}

extract_expect listed_file_expect(const std::string& destination, const std::string& sig_want, double install_kb)
{
	extract_expect e;
	std::string dest = destination;
	if (!dest.empty() && dest.back() == '/') dest.pop_back();
	const size_t slash = dest.rfind('/');
	std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
	// The name the extraction makes: its folder as it takes it, and the entry.
	set_path_to_full(folder);
	e.path = folder + (slash == std::string::npos ? dest : dest.substr(slash + 1));
	// Any other text where the MD5 belongs never matches: the file is damaged,
	// never installed unchecked.
	const file_sig sig(sig_want);
	e.md5 = sig.is_md5() ? sig.as_text() : "no MD5 listed";
	e.max_bytes = listed_size_bound(install_kb);
	return e;
}

bool is_damaged_download(int err) { return err == err_signature_mismatch || err == err_archive_too_big; }

extract_job extract_job_take(const beneath_copy& copy, int file, const std::string& archive,
                             const std::string& destination, int fd, bool recycle, long long size)
{
	extract_job job;
	job.copy = copy;
	job.file = file;
	job.archive = archive;
	job.destination = destination;
	job.fd = fd;
	if (recycle && fd >= 0) {
		job.recycle = true;
		job.size = size;
		return job;
	}
	if (job.fd < 0) {
		std::string path = archive;
		set_path_to_full(path);
		job.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (job.fd < 0) job.open_error = errno;
	}
	delete_file(archive);
	return job;
}

namespace {
// Where the destination's archive extracts, how, and what it is held to.
struct extract_rules {
	std::string folder;
	bool mac_exec = false;
	int flags = 0;
	extract_expect want;
};

extract_rules rules_for(const std::string& destination, const extract_expect& expect)
{
	extract_rules r;
	std::string folder = destination;
	if (!folder.empty() && folder.back() == '/') folder.pop_back();
	const size_t slash = folder.rfind('/');
	r.folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
	// The archive layer refuses entry names that would leave the folder, and
	// gives an application's executable its mode before it is put in place.
	r.mac_exec = is_mac_exec(destination);
	r.flags = r.mac_exec ? extract_executable : 0;
	r.want = expect;
	// An executable is told apart from a file swapped in before its mode is set again.
	if (r.mac_exec) r.want.identify = true;
	return r;
}

// The archive from fd, or, with in_memory, from data (a zip only), or the
// zip taken as it arrived.
int extract_from(const beneath_copy& copy, int fd, int fd_error, bool in_memory, const char* data, size_t size,
                 zip_arriving* arriving, const std::string& archive, const std::string& destination,
                 const extract_expect& expect, int* chmod_error)
{
	const extract_rules r = rules_for(destination, expect);
	const std::string& folder = r.folder;
	const bool mac_exec = r.mac_exec;
	const int flags = r.flags;
	int err;
	if (arriving) {
		err = arriving->finish(archive);
	} else {
		set_extract_expect(&r.want);
		if (ends_with(archive, ".7z"))
			err = fd >= 0 ? p7z_fd_to_file(fd, folder, flags, &copy) : fd_error;
		else if (in_memory)
			err = zip_mem_to_file(data, size, archive, folder, flags, &copy);
		else
			err = zip_fd_to_file(fd, archive, folder, flags, &copy);
		set_extract_expect(nullptr);
	}
	*chmod_error = 0;
	// The extraction gave the file its mode while it was open, wherever its
	// folder is. Set again by the path walked anew by the same rules as the
	// extraction (through a link the user made, never through any other link
	// out of the copy), and only on the file it wrote: a folder swapped for
	// a link meanwhile is reported, and the file found there keeps its mode.
	// A link from the archive is left alone: its target's mode is not ours.
	uint64_t dev = 0, ino = 0;
	if (mac_exec && err == 0)
		*chmod_error = extract_placed(destination, dev, ino) ? make_file_executable_beneath(copy, destination, dev, ino)
		                                                     : make_file_executable_beneath(copy, destination);
	return err;
}
}  // namespace

int extract_into(const beneath_copy& copy, int fd, int fd_error, const std::string& archive,
                 const std::string& destination, const extract_expect& expect, int* chmod_error)
{
	return extract_from(copy, fd, fd_error, false, nullptr, 0, nullptr, archive, destination, expect, chmod_error);
}

int extract_into_memory(const beneath_copy& copy, const char* data, size_t size, const std::string& archive,
                        const std::string& destination, const extract_expect& expect, int* chmod_error)
{
	return extract_from(copy, -1, 0, true, data, size, nullptr, archive, destination, expect, chmod_error);
}

namespace {
// Writes the download's bytes to its (empty) file from its start; 0 or errno.
int write_body(int fd, const char* body, size_t size)
{
	if (fd < 0) return EBADF;
	return write_all(fd, body, size, 0);
}
}  // namespace

std::unique_ptr<zip_arriving> extract_arriving(const extract_job& job, long long length)
{
	if (length <= 0 || ends_with(job.archive, ".7z")) return nullptr;
	const extract_rules r = rules_for(job.destination, job.expect);
	return std::unique_ptr<zip_arriving>(new zip_arriving((uint64_t)length, r.folder, r.flags, job.copy, r.want));
}

bool extract_job_in_memory(const extract_job& job) { return job.body && job.body_size > 0 && !ends_with(job.archive, ".7z"); }

void extract_job_run(extract_job& job)
{
	// A zip still in memory, or taken as it arrived, is read from there: its file stays empty.
	const bool from_memory = extract_job_in_memory(job) || job.arriving;
	if (job.body && job.body_size > 0 && !from_memory) {
		// Written here rather than on the download loop.
		const int err = write_body(job.fd, job.body, job.body_size);
		job.body = nullptr;
		job.body_size = 0;
		if (err != 0) {
			job.error = err;
			job.staging_error = true;
			job.chmod_error = 0;
			if (job.fd >= 0 && !job.recycle) {
				close(job.fd);
				job.fd = -1;
			}
			if (job.fd >= 0 && job.recycle && ftruncate(job.fd, 0) == 0) job.size = 0;
			return;
		}
	}
	if (job.arriving)
		job.error = extract_from(job.copy, -1, 0, false, nullptr, 0, job.arriving, job.archive, job.destination,
		                         job.expect, &job.chmod_error);
	else if (from_memory)
		job.error = extract_into_memory(job.copy, job.body, job.body_size, job.archive, job.destination, job.expect,
		                                &job.chmod_error);
	else
		job.error = extract_into(job.copy, job.fd, job.open_error, job.archive, job.destination, job.expect,
		                         &job.chmod_error);
	job.arriving = nullptr;
	// The bytes are the downloader's again.
	job.body = nullptr;
	job.body_size = 0;
	if (job.fd >= 0 && !job.recycle) {
		close(job.fd);
		job.fd = -1;
	}
	// Emptied here, off the download loop, before the file is used again.
	if (from_memory)
		job.size = 0;
	else if (job.fd >= 0 && job.recycle && ftruncate(job.fd, 0) == 0)
		job.size = 0;
}

void extract_job_report(const extract_job& job, bool stopped_run)
{
	// A disk that holds no links fails every link of the release alike: said once a run.
	const bool said = links_no_links_said_before(job.error, job.destination);
	if (job.error != 0 && !stopped_run) stg.install_problems = 1;
	if (job.error != 0 && !stopped_run && !said) {
		__MACIBM_alert(0, UTL_translate_string("The installer cannot extract a file."),
		               UTL_translate_string("Error: ") + UTL_translate_string(error_str(job.error)),
		               UTL_translate_string("Compressed File: ") + job.archive,
		               UTL_translate_string("Destination: ") + job.destination, alert_warning, kSource, 2391);
	}
	if (stg.log_actions) {
		xer << "EXPANDING file " << job.destination << ", with result=" << job.error << ".\n";
		xer << "CHMODING  file " << job.destination << ", with result=" << job.chmod_error << ".\n";
	}
}
