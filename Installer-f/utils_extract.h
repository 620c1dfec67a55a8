#pragma once
// Extraction of downloaded archives, on the thread that downloaded them (a
// download stream's) or the main thread; the main thread alone applies
// their results, writes their log lines and raises their alerts.
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_beneath.h"

// One archive to put in place.
struct extract_job {
	int file = -1;            // file number in sim_info
	std::string archive;      // where it was downloaded (the name the user is told of)
	std::string destination;  // the file it installs
	beneath_copy copy;        // the copy it installs into: the file's folder is opened beneath it
	int fd = -1;              // the archive, open for reading; its name is already gone
	bool recycle = false;     // fd is a reusable download file: left open, and handed back with the job
	long long size = 0;       // its length
	int open_error = 0;       // errno when it could not be opened
	// The whole download while it is only in memory (null: it is in fd): a
	// zip is extracted from there, any other archive is written to fd first.
	// The downloader's bytes, valid while the job runs.
	const char* body = nullptr;
	size_t body_size = 0;
	// A zip taken as it arrived (its first entry written as it came): all
	// of it is in, and finishing it extracts it; fd and body are not read.
	zip_arriving* arriving = nullptr;
	bool staging_error = false;  // error: writing body to fd failed (the downloads' folder, not the destination)
	int error = 0;            // the extraction's result code
	int chmod_error = 0;      // result of making an application's executable runnable
	extract_expect expect;    // what the manifest lists for the file (nothing: unchecked)
};

// Bytes a file listed at kb (thousands of bytes, rounded down by the maker)
// may take, with room for the rounding and an archive's own headers.
uint64_t listed_size_bound(double kb);

// What an extraction into the folder of destination must make of the file:
// its signature and at most install_kb. A sig_want that is no MD5 (in either
// case) is matched by no file.
extract_expect listed_file_expect(const std::string& destination, const std::string& sig_want, double install_kb);

// A damaged download: the archive's file differs from the manifest's
// signature or size. Fetched again once, then reported like an archive
// that does not extract.
bool is_damaged_download(int err);

// Takes the archive (fd, when the download kept it open, else opened here)
// and deletes its name, so that the stream may download its next archive
// there at once. A recycled fd has no name left to delete.
extract_job extract_job_take(const beneath_copy& copy, int file, const std::string& archive,
                             const std::string& destination, int fd = -1, bool recycle = false, long long size = 0);

// Puts the one file destination in place, beneath copy, from the archive
// open at fd (it stays open), named archive in the log: a ".7z" by the 7z
// reader, anything else as a zip, checked against expect as it is written.
// An application's executable gets its mode before it is in place and again
// after, beneath the copy (*chmod_error; 0 for any other file). When fd is
// -1, fd_error says why: a .7z fails with it, a zip is logged as not opened.
int extract_into(const beneath_copy& copy, int fd, int fd_error, const std::string& archive,
                 const std::string& destination, const extract_expect& expect, int* chmod_error);
// As extract_into, for a zip whose size bytes are at data.
int extract_into_memory(const beneath_copy& copy, const char* data, size_t size, const std::string& archive,
                        const std::string& destination, const extract_expect& expect, int* chmod_error);

// The zip of length bytes that installs the job's file, to be taken as it
// arrives (by the same rules as extract_into); run it with the job's
// arriving set to it.
std::unique_ptr<zip_arriving> extract_arriving(const extract_job& job, long long length);

// Whether the job's archive is read from memory (a zip whose whole download
// is in body): its file is then neither written nor read.
bool extract_job_in_memory(const extract_job& job);

// The file work of one job: the body written to its file when the download
// left it in memory, extraction into the destination's folder (".7z" by the
// 7z reader, anything else as a zip), the mode of an application's
// executable; closes the archive, or empties it when it is recycled. Runs on
// any thread.
void extract_job_run(extract_job& job);

// The main thread's part of a finished job: with stg.log_actions the
// expansion and mode lines are logged; a failure sets stg.install_problems
// and raises the warning alert, unless it stopped the run (stopped_run),
// which asks its own question and fetches the file again.
void extract_job_report(const extract_job& job, bool stopped_run = false);
