// Stack dumps and debug symbols, including broken frame chains.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DIzivoz/UTL/UTL_debug.h"
#include "tests/support/test_files.h"

namespace {
// Reads the whole temporary file from its start and then closes it, so the caller must not use f
// afterwards.
std::string read_all(FILE* f)
{
	std::string s;
	std::rewind(f);
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
	std::fclose(f);
	return s;
}

using vtest::lines_of;

// chain_level3 fills this with the dump text, and the test reads it once the chain has returned.
std::string dumped;
}  // namespace

// Each on one line, so the return address into it maps to that line.
extern "C" __attribute__((noinline)) void chain_level3() { FILE* f = std::tmpfile(); UTL_dump_stack(f, nullptr, nullptr); dumped = read_all(f); asm volatile(""); }
// Records the line of the one-line function above, which the dump's file:line for a return address
// inside it must match.
static const int line_level3 = __LINE__ - 1;
// The empty asm statement after each call stops it from becoming a tail call, so every level keeps
// its frame and its return address falls on its own line.
extern "C" __attribute__((noinline)) void chain_level2() { chain_level3(); asm volatile(""); }
static const int line_level2 = __LINE__ - 1;
extern "C" __attribute__((noinline)) void chain_level1() { chain_level2(); asm volatile(""); }
static const int line_level1 = __LINE__ - 1;

TEST(ThreadDebug, DumpOfKnownCallChainNamesFunctionsAndLines)
{
	chain_level1();
	auto lines = lines_of(dumped);
	// The dump must show at least the three chain levels, and no more than the 100 lines that the
	// endless-chain case below produces.
	ASSERT_GE(lines.size(), 3u) << dumped;
	ASSERT_LE(lines.size(), 100u);
	struct {
		const char* fn;
		int line;
	} want[] = {{"chain_level3", line_level3}, {"chain_level2", line_level2}, {"chain_level1", line_level1}};
	for (int i = 0; i < 3; ++i) {
		// Frame i is expected as two spaces, the index, ") ", the function name plus an offset,
		// the source file and line, and the module name plus an offset.
		std::regex re(std::string("^  ") + std::to_string(i) + "\\) " + want[i].fn +
		              " \\+ [0-9]+ \\(test_thread_debug\\.cpp:" + std::to_string(want[i].line) +
		              "\\) \\(test_thread_debug \\+ [0-9]+\\)$");
		EXPECT_TRUE(std::regex_match(lines[i], re)) << lines[i];
	}
}

TEST(ThreadDebug, SymbolOfFunctionStartAndOfUnknownAddress)
{
	FILE* f = std::tmpfile();
	// The exact start address of a function prints with offset 0.
	print_symbol(f, (void*)&chain_level2);
	EXPECT_TRUE(std::regex_match(
	    read_all(f), std::regex("chain_level2 \\+ 0 \\(test_thread_debug\\.cpp:" +
	                            std::to_string(line_level2) + "\\) \\(test_thread_debug \\+ [0-9]+\\)\n")));

	symbol_info info;
	// 1 means a symbol was found, and info is filled with its name, start address, line and file.
	EXPECT_EQ(UTL_get_debug_symbol((void*)&chain_level1, &info), 1);
	EXPECT_STREQ(info.symbol, "chain_level1");
	EXPECT_EQ(info.symbol_addr, (void*)&chain_level1);
	EXPECT_EQ(info.line, line_level1);
	EXPECT_NE(std::strstr(info.file, "test_thread_debug.cpp"), nullptr);

	// A fresh anonymous page holds no code, so lookup returns 0 with line -1 and an empty symbol.
	void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(page, MAP_FAILED);
	EXPECT_EQ(UTL_get_debug_symbol(page, &info), 0);
	EXPECT_EQ(info.line, -1);
	EXPECT_STREQ(info.symbol, "");
	f = std::tmpfile();
	print_symbol(f, page);
	char want[64];
	std::snprintf(want, sizeof(want), "0x%08lx (?\?\?)\n", (unsigned long)page);
	EXPECT_EQ(read_all(f), want);
	munmap(page, 4096);
}

// Frame chains built by hand: the dump must stop quietly wherever the chain breaks.
TEST(ThreadDebug, BrokenFrameChainsEndTheDumpQuietly)
{
	const long pg = sysconf(_SC_PAGESIZE);
	enum { to_read_only, to_unmapped, not_climbing, misaligned, endless, with_pc };
	struct {
		int kind;
		size_t lines;
	} cases[] = {{to_read_only, 2}, {to_unmapped, 2}, {not_climbing, 1},
	             {misaligned, 2},   {endless, 100},    {with_pc, 2}};
	for (auto& c : cases) {
		// The lower page holds a hand-made frame chain, and the upper page is where the broken
		// cases point.
		char* mem = (char*)mmap(nullptr, 2 * pg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(mem, MAP_FAILED);
		stack_frame* rec = (stack_frame*)mem;
		// Enough records fill one page, each linking to the next and returning into chain_level1,
		// and the last ends the chain with a null link.
		const int n = (int)(pg / sizeof(stack_frame));
		for (int i = 0; i < n - 1; ++i) rec[i] = stack_frame{&rec[i + 1], (void*)&chain_level1};
		rec[n - 1] = stack_frame{nullptr, (void*)&chain_level1};
		char* upper = mem + pg;
		switch (c.kind) {
		case to_read_only:
			rec[1].prev = (stack_frame*)upper;
			mprotect(upper, pg, PROT_READ);
			break;
		case to_unmapped:
			rec[1].prev = (stack_frame*)upper;
			munmap(upper, pg);
			break;
		case not_climbing: rec[1].prev = &rec[0]; break;
		case misaligned: rec[1].prev = (stack_frame*)((char*)&rec[3] + 1); break;
		case endless: break;
		case with_pc: rec[1].prev = nullptr; break;
		}
		FILE* f = std::tmpfile();
		// In the with_pc case, the pc argument supplies the first line, naming chain_level2,
		// before the records are walked.
		UTL_dump_stack(f, rec, c.kind == with_pc ? (void*)&chain_level2 : nullptr);
		auto lines = lines_of(read_all(f));
		EXPECT_EQ(lines.size(), c.lines) << "case " << c.kind;
		for (size_t i = 0; i < lines.size(); ++i) {
			char num[16];
			// "% 2d" gives the index a sign space and a width of two, so each line starts " ", the
			// padded index, then ") ".
			std::snprintf(num, sizeof(num), " % 2d) ", (int)i);
			EXPECT_EQ(lines[i].rfind(num, 0), 0u) << lines[i];
			const char* fn = c.kind == with_pc && i == 0 ? "chain_level2 + 0" : "chain_level1 + 0";
			EXPECT_NE(lines[i].find(fn), std::string::npos) << lines[i];
		}
		munmap(mem, 2 * pg);
	}
}

TEST(ThreadDebug, HexDumpLayout)
{
	unsigned char data[20];
	for (int i = 0; i < 20; ++i) data[i] = (unsigned char)('A' + i);
	// Byte 17 is changed to a control value so the text column shows it as '.'.
	data[17] = 0x01;
	FILE* f = std::tmpfile();
	dump_hex(f, data, 20);
	// Sixteen bytes make a line, as four hex groups of four followed by the same bytes as text in
	// groups of four, and a short last line is padded so the columns stay aligned.
	EXPECT_EQ(read_all(f),
	          " 41424344 45464748 494A4B4C 4D4E4F50     ABCD EFGH IJKL MNOP\n"
	          " 51015354                                Q.ST               \n");
	f = std::tmpfile();
	// A length of zero prints nothing at all.
	dump_hex(f, data, 0);
	EXPECT_EQ(read_all(f), "");
}

TEST(ThreadDebug, ValidMemoryFollowsTheMap)
{
	const long pg = sysconf(_SC_PAGESIZE);
	// Three pages: the first stays read-write, the second becomes read-only, and the third is
	// unmapped to leave a hole.
	char* m = (char*)mmap(nullptr, 3 * pg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	mprotect(m + pg, pg, PROT_READ);  // two adjacent regions with different access
	munmap(m + 2 * pg, pg);
	struct {
		char* p;
		unsigned int len;
		int r, w, ok;
	} cases[] = {
	    {m, (unsigned)(2 * pg), 1, 0, 1},      // spans two readable regions
	    {m, (unsigned)(2 * pg), 1, 1, 0},      // second is not writable
	    {m, (unsigned)pg, 1, 1, 1},
	    {m + pg - 4, 8, 1, 0, 1},
	    {m, (unsigned)(3 * pg), 1, 0, 0},      // runs into the hole
	    {m + 2 * pg, 1, 0, 0, 0},              // inside the hole
	    {m + 2 * pg, 0, 1, 1, 1},              // empty range
	    {(char*)~(uintptr_t)0, 16, 1, 1, 1},   // wraps: empty
	};
	// The table expects 1 only when every byte of the range is mapped with the access asked for,
	// and it counts an empty or wrapping range as valid.
	for (auto& c : cases)
		EXPECT_EQ(UTL_valid_memory(c.p, c.len, c.r, c.w), c.ok) << (void*)c.p << " " << c.len;
	// Only the first two pages are still mapped by now.
	munmap(m, 2 * pg);
}

TEST(ThreadDebug, BrokenPipeIsIgnoredAfterInit)
{
	// After init, a write to a pipe with no reader fails with EPIPE instead of ending the process.
	UTL_debug_init();
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	close(fds[0]);
	EXPECT_EQ(write(fds[1], "x", 1), -1);  // an error, not the end of the process
	EXPECT_EQ(errno, EPIPE);
	close(fds[1]);
}
