#pragma once
// Extraction of downloaded archives on worker threads. The download loop
// hands each finished archive over and goes on with its transfers at once;
// finished extractions come back to the main thread, which alone applies
// their results, writes their log lines and raises their alerts.
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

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
	std::vector<char> body;   // the whole download, when it is still to be written to fd (empty: it is there)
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
// A zip whose bytes are in_memory is read from there instead of fd.
int extract_into(const beneath_copy& copy, int fd, int fd_error, const std::string& archive,
                 const std::string& destination, const extract_expect& expect, int* chmod_error,
                 const std::vector<char>* in_memory = nullptr);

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

// Queues the job for the extraction pool (made on first use); false, and
// the job untouched, when the pool has no room for it. Queued jobs reach the
// pool's threads together at the next extract_pool_flush: one hand-off for
// all the archives of a pass.
bool extract_pool_submit(extract_job& job);
// Hands the queued jobs over when there are at least this many.
void extract_pool_flush(size_t at_least = 1);

// Hands over one finished job, in the order they finished; false when none
// has finished yet.
bool extract_pool_collect(extract_job& out);

// Jobs handed to the pool and not yet collected.
int extract_pool_outstanding();

// Ends the pool: jobs not started are dropped, running ones stop at their
// next piece; no partial file is left, and the files they were replacing
// stay as they were. Their results are not collected. Safe to call at any
// time; the pool is made again on the next submit.
void extract_pool_stop();
