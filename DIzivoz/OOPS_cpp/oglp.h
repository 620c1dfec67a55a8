#pragma once
// The rules all drawing code shares: the cached state switch, the palette
// colour rule, the font selector and the cached buffer binds.

// Font selector: 0 regular, 1 bold (the font layer's reset also takes 2, both).
typedef int charset_t;
enum { charset_regular = 0, charset_bold = 1, charset_both = 2 };

// The codes OGL_setstate takes, one group per argument (the texture units
// are a plain count). Any other non-zero fog is off; any other lighting,
// depth_read or depth_write value is off; alpha modes outside 5..7 are none.
enum {
	ogl_fog_on = 0,
	ogl_fog_off = 1,
	ogl_lit_on = 2,
	ogl_lit_off = 3,
	ogl_alpha_none = 4,   // neither blending nor alpha test
	ogl_alpha_blend = 5,
	ogl_alpha_test = 6,
	ogl_alpha_both = 7,   // blending and alpha test
	ogl_depth_on = 8,     // depth test
	ogl_depth_off = 9,
	ogl_zwrite_on = 10,   // depth writes
	ogl_zwrite_off = 11,
};

// The one switch for fog, texture units, lighting, blending, alpha test,
// depth test and depth writes; a call that matches the cached state makes no
// OpenGL call. Arguments: fog (ogl_fog_*); tex_units to enable (<= 0 none);
// lighting (ogl_lit_*); alpha_mode (ogl_alpha_*); depth_read (ogl_depth_*);
// depth_write (ogl_zwrite_*).
void OGL_setstate(int fog, int tex_units, int lighting, int alpha_mode, int depth_read, int depth_write);
// Texture units OGL_setstate last enabled (after clamping); starts at 1.
extern int num_units;
// Tests only: forget the cache, so the next call seeds it from OpenGL again.
void OGL_setstate_forget();

// Sets the OpenGL colour of palette index `index` (0..105): entries 45 and
// below are lit by entry 105, monochrome draws green of the intensity, the
// alpha is `alpha` times the global alpha, opaque above 0.99.
void OGL_set_color(int index, float alpha = 1.0f);

// Ordinary alpha blending, and additive; neither touches the state cache.
void OGL_nrml_colors();
void OGL_glow_colors();

// Bind a buffer object as the array or element-array buffer, only when it is
// not the one bound last by the same call ("num_xdl_bind", "num_xdl_bind_ind"
// count the real binds).
void OGL_bind_vbo(const unsigned long& buffer);
void OGL_bind_vbo_ind(const unsigned long& buffer);
