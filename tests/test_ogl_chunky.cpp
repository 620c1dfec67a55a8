// Chunked vertex buffers: layouts packed into a real buffer object (read back
// through map) and into memory, their offsets and the memory statistic, the
// binding left as found, and the cached binds released on destruction.
#include <cstring>
#include <stdexcept>

#include "DIzivoz/OGL/OGL_ChunkyBuffer.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "tests/support/gl_periphery.h"
#include "tests/support/thread_capture.h"

namespace {

// Fills sub-regions of the given byte sizes with distinct 4-byte values and
// returns the bytes in layout order.
std::string fill(OGL_chunkybuffer& b, const std::vector<int>& sizes)
{
	std::string bytes;
	uint32_t v = 0x01020304;
	for (int size : sizes) {
		chunky_subregion* s = b.new_subregion();
		// Sizes are in bytes and size / 4 values are appended, so a size of 0 leaves a sub-region
		// with nothing written.
		for (int i = 0; i < size / 4; ++i) {
			chunky_append(s, v);
			bytes.append((const char*)&v, 4);
			// Advances v by a multiply-add step modulo 2^32, so consecutive values differ and a
			// misplaced chunk shows up in the byte comparison.
			v = v * 1664525u + 1013904223u;
		}
	}
	return bytes;
}

// One packing scenario. For "1500 + 100", the 1500 bytes span 2 chunks and the 100 bytes span 1;
// the second sub-region starts at offset 1500 and the total is 1600. The rows also show that 1024
// bytes stay in one chunk, and that an unwritten sub-region still holds one chunk, has zero length
// and takes the offset of the next byte.
struct layout_case {
	const char* what;
	std::vector<int> sizes;
	std::vector<int> offsets;
	std::vector<int> chunks;  // chunks per sub-region before packing
	int total;
};

const layout_case layouts[] = {
    {"1500 + 100", {1500, 100}, {0, 1500}, {2, 1}, 1600},
    {"unwritten first", {0, 1500, 100}, {0, 0, 1500}, {1, 2, 1}, 1600},
    {"unwritten between", {100, 0, 100}, {0, 100, 100}, {1, 1, 1}, 200},
    {"exactly one chunk", {1024, 4}, {0, 1024}, {1, 1}, 1028},
    {"one unwritten", {0}, {0}, {1}, 0},
    {"no sub-region", {}, {}, {}, 0},
};

// Counts chunks by walking the list from first_chunk. After packing first_chunk is null, so the
// count would be 0.
int chunk_count(const chunky_subregion* s)
{
	int n = 0;
	for (const chunky_chunk* c = s->first_chunk; c; c = c->next) ++n;
	return n;
}

// ASSERT_TRUE in SetUp ends the test before its body when the context lacks buffer objects.
class chunky_test : public gl_test {
protected:
	void SetUp() override
	{
		gl_test::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(glExt.vbo_avail);
	}
};

// Reads the current GL_ARRAY_BUFFER binding, so the tests can check which binding packing and
// mapping leave behind.
GLint array_binding()
{
	GLint b = -1;
	gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &b);
	return b;
}

// Holds the real entry point while logged_bind stands in for it. logged_bind logs each call to the
// current gl_recorder, if there is one, then forwards it. The tests install it inside a
// glext_restore scope, which puts the table entry back.
decltype(glExt.glBindBufferARB) g_real_bind = nullptr;
void APIENTRY logged_bind(GLenum target, GLuint buffer)
{
	if (gl_recorder::current()) gl_recorder::current()->log("BindBufferARB", target, buffer);
	g_real_bind(target, buffer);
}
// Plays the same part for glBufferSubDataARB, logging the offset and size of each upload.
decltype(glExt.glBufferSubDataARB) g_real_sub = nullptr;
void APIENTRY logged_sub(GLenum target, GLintptrARB at, GLsizeiptrARB size, const void* data)
{
	if (gl_recorder::current()) gl_recorder::current()->log("BufferSubDataARB", target, (long)at, (long)size);
	g_real_sub(target, at, size, data);
}

}  // namespace

TEST(ChunkyBuffer, layouts_pack_into_memory_with_their_offsets_and_statistic)
{
	// The statistic is global, so each check compares against the starting value rather than zero.
	const float base = stat_value("memory/chunky_buffers");
	for (const layout_case& c : layouts) {
		SCOPED_TRACE(c.what);
		{
			OGL_chunkybuffer b;
			std::string bytes = fill(b, c.sizes);
			int i = 0;
			// Chunk counts must be checked before finalize_mem, because packing frees the chunks
			// and leaves first_chunk null.
			for (chunky_subregion* s = b.head; s; s = s->next) EXPECT_EQ(chunk_count(s), c.chunks[(size_t)i++]);
			// finalize_mem packs everything into one heap block, mem, and creates no buffer
			// object, so vbo stays 0.
			b.finalize_mem();
			EXPECT_EQ(b.total_bytes, c.total);
			EXPECT_EQ(b.vbo, 0u);
			i = 0;
			for (chunky_subregion* s = b.head; s; s = s->next) {
				EXPECT_EQ(s->offset, c.offsets[(size_t)i++]);
				EXPECT_EQ(s->first_chunk, nullptr);
			}
			// i ends at the number of sub-regions visited, which is 0 for the "no sub-region" row.
			EXPECT_EQ(i, (int)c.sizes.size());
			ASSERT_NE(b.mem, nullptr);
			EXPECT_EQ(std::string((const char*)b.mem, (size_t)b.total_bytes), bytes);
			// Each packed buffer adds its total bytes to the statistic, and destroying it takes
			// them back.
			EXPECT_EQ(stat_value("memory/chunky_buffers"), base + (float)c.total);
			// Without a buffer object map and unmap leave the block alone.
			void* block = b.mem;
			b.map();
			EXPECT_EQ(b.is_mapped(), 0);
			b.unmap();
			EXPECT_EQ(b.mem, block);
			// A second pack changes nothing.
			b.finalize_mem();
			EXPECT_EQ(b.mem, block);
			EXPECT_EQ(stat_value("memory/chunky_buffers"), base + (float)c.total);
		}
		EXPECT_EQ(stat_value("memory/chunky_buffers"), base);
	}
	// Writing once packed is refused.
	OGL_chunkybuffer b;
	chunky_subregion* s = b.new_subregion();
	b.finalize_mem();
	// Once packed, a sub-region refuses further appends with std::logic_error.
	EXPECT_THROW(chunky_append(s, 1.0f), std::logic_error);
	// Destroyed unpacked: chunks freed, statistic untouched.
	{
		OGL_chunkybuffer u;
		// 3000 bytes span several chunks. Destroying them unpacked leaves the statistic unchanged,
		// so it counts only packed bytes.
		fill(u, {3000, 8});
	}
	EXPECT_EQ(stat_value("memory/chunky_buffers"), base);
}

TEST_F(chunky_test, layouts_pack_into_a_buffer_object_read_back_through_map)
{
	const float base = stat_value("memory/chunky_buffers");
	GLuint other = 0;
	// A second buffer is bound before each pack, so the test can see finalize_vbo give back the
	// caller's binding.
	glExt.glGenBuffersARB(1, &other);
	for (const layout_case& c : layouts) {
		SCOPED_TRACE(c.what);
		// usage_static takes the values 0 and 1, which must yield stream and static draw usage
		// respectively.
		for (int usage_static = 0; usage_static < 2; ++usage_static) {
			OGL_chunkybuffer b;
			std::string bytes = fill(b, c.sizes);
			// The caller's binding survives the pack.
			glExt.glBindBufferARB(GL_ARRAY_BUFFER_ARB, other);
			{
				// glext_restore puts the real glBufferSubDataARB back when this scope ends, so
				// only finalize_vbo's uploads are logged.
				glext_restore keep;
				g_real_sub = glExt.glBufferSubDataARB;
				glExt.glBufferSubDataARB = &logged_sub;
				gl_recorder rec;
				b.finalize_vbo(usage_static);
				int chunks = 0;
				for (int n : c.chunks) chunks += n;
				// Every chunk counts, including the single chunk of an unwritten sub-region: the
				// "one unwritten" row expects one call although the buffer holds 0 bytes.
				EXPECT_EQ(rec.count("BufferSubDataARB"), chunks);  // one per chunk
			}
			EXPECT_EQ(array_binding(), (GLint)other);
			ASSERT_NE(b.vbo, 0u);
			EXPECT_EQ(b.mem, nullptr);
			EXPECT_EQ(b.total_bytes, c.total);
			GLint usage = 0, size = -1;
			glExt.glBindBufferARB(GL_ARRAY_BUFFER_ARB, b.vbo);
			glExt.glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_USAGE_ARB, &usage);
			glExt.glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
			EXPECT_EQ(usage, usage_static ? GL_STATIC_DRAW_ARB : GL_STREAM_DRAW_ARB);
			EXPECT_EQ(size, c.total);
			glExt.glBindBufferARB(GL_ARRAY_BUFFER_ARB, other);
			int i = 0;
			for (chunky_subregion* s = b.head; s; s = s->next) EXPECT_EQ(s->offset, c.offsets[(size_t)i++]);
			EXPECT_EQ(stat_value("memory/chunky_buffers"), base + (float)c.total);

			alert_capture alerts;
			b.map();
			EXPECT_TRUE(alerts.taken().empty());  // an empty buffer is not "out of memory"
			if (c.total == 0) {
				EXPECT_EQ(b.is_mapped(), 0);
				EXPECT_EQ(array_binding(), (GLint)other);  // nothing was done
				continue;
			}
			// After mapping, the array binding is 0, not the caller's buffer.
			EXPECT_EQ(array_binding(), 0);
			ASSERT_EQ(b.is_mapped(), 1);
			EXPECT_EQ(std::string((const char*)b.mem, (size_t)c.total), bytes);
			// Rewritten in place, seen after unmapping.
			((unsigned char*)b.mem)[c.total - 1] ^= 0xff;
			b.map();  // already mapped: nothing
			EXPECT_EQ(b.is_mapped(), 1);
			b.unmap();
			EXPECT_EQ(b.is_mapped(), 0);
			EXPECT_EQ(array_binding(), 0);
			std::string back((size_t)c.total, '\0');
			glExt.glBindBufferARB(GL_ARRAY_BUFFER_ARB, b.vbo);
			// Reads the store back after unmapping to show the write reached the buffer object.
			glExt.glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, c.total, &back[0]);
			glExt.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
			bytes[(size_t)c.total - 1] ^= (char)0xff;
			EXPECT_EQ(back, bytes);
		}
		EXPECT_EQ(stat_value("memory/chunky_buffers"), base);
	}
	glExt.glDeleteBuffersARB(1, &other);
}

TEST_F(chunky_test, destruction_releases_the_cached_binds_and_the_buffer)
{
	// Allocated on the heap so that the delete, and only the delete, happens inside the recorder's
	// scope.
	OGL_chunkybuffer* b = new OGL_chunkybuffer;
	fill(*b, {64});
	b->finalize_vbo(1);
	GLuint name = b->vbo;
	const unsigned long vbo = name;
	// Binds the buffer's name through both cached bind functions. The expected calls then show the
	// destructor binding 0 to the array and element targets while the caches hold its name.
	OGL_bind_vbo(vbo);
	OGL_bind_vbo_ind(vbo);
	{
		glext_restore keep;
		g_real_bind = glExt.glBindBufferARB;
		glExt.glBindBufferARB = &logged_bind;
		gl_recorder rec;
		delete b;
		EXPECT_EQ(rec.only({"BindBufferARB"}),
		          (std::vector<std::string>{gl_call_text("BindBufferARB", GL_ARRAY_BUFFER_ARB, 0u),
		                                    gl_call_text("BindBufferARB", GL_ELEMENT_ARRAY_BUFFER_ARB, 0u)}));
	}
	EXPECT_EQ(glExt.glIsBufferARB(name), GL_FALSE);
	// With the caches already at 0 nothing is bound through them.
	{
		glext_restore keep;
		g_real_bind = glExt.glBindBufferARB;
		glExt.glBindBufferARB = &logged_bind;
		gl_recorder rec;
		{
			OGL_chunkybuffer c;
			fill(c, {8});
			c.finalize_vbo(0);
			// Drops the calls made while filling and packing, so only the destructor's calls are
			// counted.
			rec.clear();
		}
		// The caches were left at 0 by the earlier delete, so this destructor issues no bind at
		// all.
		EXPECT_EQ(rec.count("BindBufferARB"), 0);
	}
}

TEST_F(chunky_test, a_failed_mapping_is_the_out_of_video_memory_alert)
{
	OGL_chunkybuffer b;
	fill(b, {16});
	b.finalize_vbo(1);
	glext_restore keep;
	glExt.glMapBufferARB = [](GLenum, GLenum) -> void* { return nullptr; };
	alert_capture alerts;
	b.map();
	auto got = alerts.taken();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_TRUE(alert_is(got[0], {"Ventora has run out of video card memory.", "I was unable to shift the scenery.",
	                              "Try running Ventora with lower rendering settings.",
	                              "If that does not help, please report this to Tarnwick!", alert_fatal,
	                              "DIzivoz/OGL/OGL_ChunkyBuffer", 186}));
	// After the failed map the buffer reports itself unmapped, and a single fatal alert was
	// raised.
	EXPECT_EQ(b.is_mapped(), 0);
}
