// DDS reading (no copy: the pixels stay in the mapping) and writing, and the
// S3TC helpers over libsquish.
#include "DIzivoz/TEX/TEX_dds.h"

#include <squish.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/OOPS_cpp/xmap.h"

namespace {
const char* const dds_src = "DIzivoz/TEX/TEX_dds";
const int dds_header_bytes = 128;

// Little-endian: the bytes 10 00 00 00 give 16. The top byte is cast to unsigned first, because
// shifting an int-promoted byte of 128 or more left by 24 would overflow int.
unsigned read32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24); }

void put32(unsigned char* p, unsigned v)
{
	p[0] = v & 0xFF;
	p[1] = (v >> 8) & 0xFF;
	p[2] = (v >> 16) & 0xFF;
	p[3] = (v >> 24) & 0xFF;
}

// Any quality other than the two named ones gets the iterative cluster fit.
int squish_fit(TEX_s3tc_quality q)
{
	switch (q) {
	case s3tc_range_fit: return squish::kColourRangeFit;
	case s3tc_cluster_fit: return squish::kColourClusterFit;
	default: return squish::kColourIterativeClusterFit;
	}
}
}  // namespace

// On success pixels points straight into the mapping with no copy, so the mapping must outlive
// every use of pixels. On any 0 return, desc and pixels are left as they were.
int TEX_load_dds(const std::string&, xmap_class* file, unsigned char*& pixels, TEX_image_desc& desc)
{
	if (!file || !file->begin) return 0;
	const unsigned char* p = reinterpret_cast<const unsigned char*>(file->begin);
	const long long size = file->end - file->begin;
	if (size < dds_header_bytes || std::memcmp(p, "DDS ", 4) != 0) return 0;
	const unsigned flags = read32(p + 8);
	const unsigned height = read32(p + 12), width = read32(p + 16);
	const unsigned pf_flags = read32(p + 80);
	const unsigned caps = read32(p + 108);
	unsigned format = 0;
	// With bit 0x4 of the pixel-format flags set, the four bytes at 84 name the compression, and a
	// name other than the three S3TC ones refuses the file.
	if (pf_flags & 0x4) {
		if (!std::memcmp(p + 84, "DXT1", 4)) format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
		else if (!std::memcmp(p + 84, "DXT3", 4)) format = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
		else if (!std::memcmp(p + 84, "DXT5", 4)) format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
		else return 0;
	}
	// This check overrides any compressed format chosen above. With neither bit set, format stays
	// 0 and the file is refused.
	if (pf_flags & 0x40) format = (pf_flags & 0x1) ? GL_BGRA : GL_BGR;
	if (!format) return 0;
	// Sizes whose byte counts could not be held are not images we read.
	if (width < 1 || height < 1 || width > 32768 || height > 32768) return 0;
	TEX_image_desc d;
	d.format = format;
	d.width = (int)width;
	d.height = (int)height;
	d.row_padding = 0;
	// Mipmaps count only when both the header flag and the caps bit are set; otherwise only level
	// 0 is described.
	d.has_mipmaps = ((flags & 0x20000) && (caps & 0x400000)) ? 1 : 0;
	// The file must hold every level its header promises.
	const long long need = TEX_bytes_needed_for_image(d);
	// A 256 x 256 DXT1 file with mipmaps needs 43704 bytes after the header: 32768 for level 0
	// down to 8 each for the 4 x 4, 2 x 2 and 1 x 1 levels.
	if (need <= 0 || need > size - dds_header_bytes) return 0;
	desc = d;
	pixels = const_cast<unsigned char*>(p + dds_header_bytes);
	return 1;
}

// RGB is written as DXT1 and RGBA as DXT5, with the full mipmap chain. It returns 1 only when
// every write, the flush and the close succeed.
int TEX_save_dds(const std::string& name, const unsigned char* pixels, const TEX_image_desc& in_desc)
{
	if (in_desc.format != GL_RGBA && in_desc.format != GL_RGB) {
		__MACIBM_alert(0, "rel_assert Error! Possibly an out of range vector! Attach the debugger and see who called this!",
		               "in_desc.format == GL_RGBA || in_desc.format == GL_RGB", "TEX_save_dds",
		               "Please report this to Tarnwick.", alert_fatal, dds_src, __LINE__);
		return 0;
	}
	const int w0 = in_desc.width, h0 = in_desc.height;
	if (!pixels || w0 < 1 || h0 < 1) return 0;
	FILE* fp = std::fopen(name.c_str(), "wb");
	if (!fp) return 0;
	const int sq = in_desc.format == GL_RGB ? squish::kDxt1 : squish::kDxt5;
	// The chain runs down to 1 x 1 along the longer side: 256 x 64 gives 9 levels, since the width
	// needs 8 halvings and the height stays at 1 after 6.
	int levels = 1;
	for (int w = w0, h = h0; w > 1 || h > 1; ++levels) {
		if (w > 1) w /= 2;
		if (h > 1) h /= 2;
	}

	// DDS rows run top-down.
	const int bpp = in_desc.format == GL_RGB ? 3 : 4;
	const size_t stride = (size_t)w0 * bpp + in_desc.row_padding;
	// libsquish compresses 4-byte RGBA texels, so RGB input gets alpha 255, and row_padding is
	// dropped here.
	std::vector<unsigned char> work((size_t)w0 * h0 * 4);
	for (int y = 0; y < h0; ++y) {
		const unsigned char* s = pixels + (size_t)(h0 - 1 - y) * stride;
		unsigned char* d = work.data() + (size_t)y * w0 * 4;
		for (int x = 0; x < w0; ++x, s += bpp, d += 4) {
			d[0] = s[0];
			d[1] = s[1];
			d[2] = s[2];
			d[3] = bpp == 4 ? s[3] : 255;
		}
	}

	unsigned char header[dds_header_bytes] = {};
	std::memcpy(header, "DDS ", 4);
	put32(header + 4, 124);
	put32(header + 8, 0xA1007);
	put32(header + 12, (unsigned)h0);
	put32(header + 16, (unsigned)w0);
	put32(header + 20, (unsigned)squish::GetStorageRequirements(w0, h0, sq));
	put32(header + 28, (unsigned)levels);
	put32(header + 76, 32);
	put32(header + 80, 0x4);
	std::memcpy(header + 84, sq == squish::kDxt1 ? "DXT1" : "DXT5", 4);
	put32(header + 108, 0x401008);
	bool ok = std::fwrite(header, 1, sizeof(header), fp) == sizeof(header);

	// Sized for level 0, the largest level, and reused for every smaller one.
	std::vector<unsigned char> blocks((size_t)squish::GetStorageRequirements(w0, h0, sq));
	int w = w0, h = h0;
	for (int level = 0; ok; ++level) {
		const int bytes = squish::GetStorageRequirements(w, h, sq);
		squish::CompressImage(work.data(), w, h, blocks.data(), sq | squish::kColourIterativeClusterFit);
		ok = std::fwrite(blocks.data(), 1, (size_t)bytes, fp) == (size_t)bytes;
		if (w == 1 && h == 1) break;
		// Halve the working image in place.
		unsigned char* img = work.data();
		// A side already at 1 stays at 1, so a 4 x 1 level becomes 2 x 1 by averaging pairs
		// instead of quads.
		const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
		for (int y = 0; y < nh; ++y)
			for (int x = 0; x < nw; ++x)
				for (int c = 0; c < 4; ++c) {
					unsigned v;
					if (w > 1 && h > 1)
						v = (img[((2 * y) * w + 2 * x) * 4 + c] + img[((2 * y) * w + 2 * x + 1) * 4 + c] +
						     img[((2 * y + 1) * w + 2 * x) * 4 + c] + img[((2 * y + 1) * w + 2 * x + 1) * 4 + c]) >> 2;
					else if (w == 1)
						v = (img[(2 * y) * 4 + c] + img[(2 * y + 1) * 4 + c]) >> 1;
					else
						v = (img[(2 * x) * 4 + c] + img[(2 * x + 1) * 4 + c]) >> 1;
					// Each result lands at or before the first source texel that any later result
					// reads, so writing into the same buffer loses no input.
					img[(y * nw + x) * 4 + c] = (unsigned char)v;
				}
		w = nw;
		h = nh;
	}
	// A full disk often shows only when the buffered bytes are flushed.
	if (std::fflush(fp) != 0 || std::ferror(fp)) ok = false;
	if (std::fclose(fp) != 0) ok = false;
	return ok ? 1 : 0;
}

void TEX_encode_s3tc(const TEX_image_desc& src_desc, const TEX_image_desc& dst_desc, const unsigned char* rgba,
                     unsigned char* blocks, TEX_s3tc_quality quality)
{
	// The destination format picks the DXT variant and quality picks the colour fit. blocks must
	// hold libsquish's storage for the source size.
	squish::CompressImage(rgba, src_desc.width, src_desc.height, blocks,
	                      TEX_squish_format(dst_desc.format) | squish_fit(quality));
}

void TEX_decode_s3tc(const TEX_image_desc& src_desc, const TEX_image_desc&, const unsigned char* blocks,
                     unsigned char* rgba)
{
	// Only the source descriptor is used; rgba receives 4 bytes per texel.
	squish::DecompressImage(rgba, src_desc.width, src_desc.height, blocks, TEX_squish_format(src_desc.format));
}
