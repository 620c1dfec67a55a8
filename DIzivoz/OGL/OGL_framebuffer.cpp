// Drawing into a texture, through a framebuffer object or a copy from the back
// buffer.
#include "DIzivoz/OGL/OGL_framebuffer.h"

#include <cstdio>

#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/GenH/hl_shared.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/oglp.h"
#include "DIzivoz/OOPS_cpp/tman.h"
#include "DIzivoz/Thread/UTL_thread.h"
#include "DIzivoz/UTL/UTL_stats.h"

namespace {
// Counts each end_render call; as a per-frame stat it shows how many render-to-texture passes a
// frame makes.
UTL_stat g_fbo_flushes("fbo/flush_per_frame", stat_per_frame, 0);

// The texture manager's lock for one scope (released also when an alert
// unwinds).
class tman_hold {
public:
	tman_hold() { UTL_critical_section_lock(&tman.lock); }
	~tman_hold() { UTL_critical_section_unlock(&tman.lock); }
	tman_hold(const tman_hold&) = delete;
	tman_hold& operator=(const tman_hold&) = delete;
};
}  // namespace

// use_fbo, pass_w, pass_h and the saved window state are set only by begin_render, so end_render
// must follow a begin_render.
OGL_framebuffer::OGL_framebuffer(int in_tex_ref, fbo_id in_fbo, int in_tex_flags, int in_render_w, int in_render_h,
                                 unsigned long in_depth_rb)
	: fbo(in_fbo),
	  depth_rb(in_depth_rb),
	  tex_ref(in_tex_ref),
	  tex_flags(in_tex_flags),
	  render_w(in_render_w),
	  render_h(in_render_h)
{
}

// Takes effect at the next begin_render, which copies these sizes into pass_w and pass_h.
void OGL_framebuffer::set_render_size(int w, int h)
{
	render_w = w;
	render_h = h;
}

// Returns 1 when the texture slot already holds a loaded texture of exactly w by h, else reloads
// it and returns 0. The texture manager's lock is held for the whole check and load.
int OGL_framebuffer::check_target(int w, int h, const char* name, int flags)
{
	tman_hold hold;
	if (tex_ref >= 0 && tex_ref < (int)tman.ref_dat.size()) {
		const ref_dat_struct& slot = tman.ref_dat[(size_t)tex_ref];
		// By the size asked for: the texture itself may be the next power of
		// two up, which no request of another size would match.
		if (slot.format != 0 && slot.load_time == tex_loaded && slot.image_w == (float)w && slot.image_h == (float)h)
			return 1;
	}
	// load_texture takes the new texture's size from scratch_dx and scratch_dy, as the font atlas
	// upload does.
	scratch_dx = w;
	scratch_dy = h;
	tman.load_texture(tex_fail_fatal, tex_ref, flags, tex_loaded, name);
	return 0;
}

void OGL_framebuffer::begin_render(int in_use_fbo)
{
	use_fbo = in_use_fbo;
	pass_w = render_w;
	pass_h = render_h;
	if (glExt.framebuf_avail && use_fbo) {
		GLint bound = 0;
		gl.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
		saved_fbo = bound;
		glExt.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
		// Attachments are made only when the texture had to be loaded again; otherwise those set
		// by an earlier pass on this fbo are kept.
		if (!check_target(render_w, render_h, "scratch_array-fbo", tex_flags | 0x1500)) {
			// When the low three flag bits are 6, the texture becomes the depth attachment and the
			// pass has no colour buffer to draw into or read from.
			if ((tex_flags & 7) == 6) {
				gl.DrawBuffer(GL_NONE);
				gl.ReadBuffer(GL_NONE);
				glExt.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
				                                (GLuint)tex_ref, 0);
			} else {
				glExt.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
				                                (GLuint)tex_ref, 0);
				if (depth_rb) {
					glExt.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, (GLuint)depth_rb);
					glExt.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, render_w, render_h);
					glExt.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
				}
				// 0 detaches a depth buffer left from an earlier pass.
				glExt.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
				                                   (GLuint)depth_rb);
			}
			const GLenum status = glExt.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
			if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
				char value[64];
				snprintf(value, sizeof value, "%f", (double)status);
				__MACIBM_alert(0, "ERROR: incomplete framebuffer.", value, "", "", alert_fatal,
				               "DIzivoz/OGL/OGL_framebuffer", 74);
			}
		}
	} else {
		// Halve until the corner fits the window (never below one pixel).
		while (pass_w > 1 && mnw.x_res < pass_w) pass_w >>= 1;
		while (pass_h > 1 && mnw.y_res < pass_h) pass_h >>= 1;
		check_target(pass_w, pass_h, "scratch_array-mTexID", tex_flags | 0x500);
	}
	// end_render restores these values, so passes must not nest: a second begin_render would
	// overwrite what the first saved.
	saved_ortho[0] = mnw.ortho_left;
	saved_ortho[1] = mnw.ortho_bottom;
	saved_ortho[2] = mnw.ortho_right;
	saved_ortho[3] = mnw.ortho_top;
	saved_margin_x = mnw.margin_x;
	saved_win_w = (float)mnw.x_res;
	saved_win_h = (float)mnw.y_res;
	mnw.ortho_left = 0;
	mnw.ortho_bottom = 0;
	mnw.ortho_right = (float)pass_w;
	mnw.ortho_top = (float)pass_h;
	mnw.x_res = pass_w;
	mnw.y_res = pass_h;
	mnw.margin_x = 0;
	TEX_reset_bind();
}

void OGL_framebuffer::end_render()
{
	g_fbo_flushes.value += 1;
	mnw.ortho_left = saved_ortho[0];
	mnw.ortho_bottom = saved_ortho[1];
	mnw.ortho_right = saved_ortho[2];
	mnw.ortho_top = saved_ortho[3];
	mnw.margin_x = saved_margin_x;
	mnw.x_res = (int)saved_win_w;
	mnw.y_res = (int)saved_win_h;
	// Uses the same condition as begin_render, so it takes the same branch that began the pass.
	if (use_fbo && glExt.framebuf_avail) {
		glExt.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)saved_fbo);
		// Flag 0x08 regenerates the texture's mipmaps from what the pass drew, after the previous
		// framebuffer is bound again.
		if (tex_flags & 0x08) {
			OGL_setstate(ogl_fog_off, 1, ogl_lit_off, ogl_alpha_blend, ogl_depth_off, ogl_zwrite_off);
			tman.bind_ref(tex_ref, 0, 0);
			glExt.glGenerateMipmapEXT(GL_TEXTURE_2D);
		}
	} else {
		OGL_setstate(ogl_fog_off, 1, ogl_lit_off, ogl_alpha_blend, ogl_depth_off, ogl_zwrite_off);
		tman.bind_ref(tex_ref, 0, 0);
		// Copies the lower-left pass_w by pass_h corner of the current read buffer into level 0 of
		// the bound texture.
		gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, pass_w, pass_h);
	}
}
