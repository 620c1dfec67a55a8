#pragma once
// The log stream type behind `xer`: an std::ofstream whose own file buffer
// holds the file. Several threads write to the log at once; each thread
// collects its text until a line end and the whole line is then written to
// the file under one lock, so lines never interleave. Until the log is opened
// everything written to it is dropped.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>

// The per-thread line collector in front of the file.
class log_streambuf : public std::streambuf {
public:
	explicit log_streambuf(std::filebuf* file);
	~log_streambuf() override;
	// std::filebuf's meaning, under the lock: opening a file that is open
	// fails; closing writes the calling thread's unfinished line first.
	bool open_file(const std::string& path, std::ios::openmode mode);
	bool file_is_open() const;
	bool close_file();

protected:
	int_type overflow(int_type ch) override;
	std::streamsize xsputn(const char* s, std::streamsize n) override;
	int sync() override;

private:
	std::string& line_buffer();
	void write_complete_lines(std::string& buf);
	mutable std::mutex lock_;
	std::filebuf* file_;
	std::atomic<bool> open_{false};  // read without the lock by every write
	unsigned long id_;
	std::string exit_buffer_;  // pending text of a thread whose own buffers are gone
};

// open, is_open and close as std::ofstream's: a failed open (the file cannot
// be made, or the log is open already) sets failbit, a good one clears the
// state; close sets failbit when nothing was open.
class log_stream : public std::ofstream {
public:
	log_stream();
	void open(const std::string& path, std::ios::openmode mode = std::ios::out);
	void open(const char* path, std::ios::openmode mode = std::ios::out) { open(std::string(path ? path : ""), mode); }
	bool is_open() const { return lines_.file_is_open(); }
	void close();

private:
	log_streambuf lines_;
};

// Where a program's log files go. The program's own folder comes first; when
// a file cannot be made there (a read-only install, a folder in the way) it
// goes to the user's state folder, $XDG_STATE_HOME/ventora/ (by default
// ~/.local/state/ventora/), made when missing; never to standard output.
// The state folder, ending in '/', or empty when there is no home to put it in.
std::string UTL_state_log_folder();
// Opens name for writing in folder (empty: the working folder), else in the
// state folder; null when neither takes it. *used_folder tells which folder took it.
std::FILE* UTL_open_log_file(const std::string& folder, const std::string& name, const char* mode,
                             std::string* used_folder = nullptr);
// The folder the run's log went to, for the other report files (empty until
// start-up sets it: the working folder).
void UTL_set_log_folder(const std::string& folder);
const std::string& UTL_log_folder();
