/*
 * Keeps the list of OpenGL functions in one macro table that is expanded wherever something is
 * needed per function. Here it becomes the pointer members of GlApi; load expands it a second time
 * into one lookup per member. The members bear the plain GL names, so a call reads as ordinary GL
 * with the table in front of it. Since they start out null, nothing may be called through a GlApi
 * until load has returned null.
 */
#pragma once

// The OpenGL entry points the renderer calls, looked up by name through the loader the application hands in.
// Only the GL renderer's own files include this.

#include <GL/glcorearb.h>

namespace lumo {

using GlProcLoader = void* (*)(const char* name);

// X is the name of another macro, applied to each row with a pointer type from glcorearb.h and the
// function's name. The name serves both as the member's identifier and, turned into a string, as
// the text given to the loader, so a misspelt one still compiles as a member and shows up only
// when load reports it. A new row makes that function a requirement, because the renderer's
// constructor throws when one is not found. Rows are joined by backslashes before comments are
// recognised, so a // comment inside the table would swallow the rows after it.
#define LUMO_GL_FUNCTIONS(X)                                                                                      \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                                                         \
    X(PFNGLGETSTRINGPROC, glGetString)                                                                             \
    X(PFNGLENABLEPROC, glEnable)                                                                                   \
    X(PFNGLDISABLEPROC, glDisable)                                                                                 \
    X(PFNGLSCISSORPROC, glScissor)                                                                                 \
    X(PFNGLBLENDFUNCPROC, glBlendFunc)                                                                             \
    X(PFNGLDRAWELEMENTSPROC, glDrawElements)                                                                       \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                                                           \
    X(PFNGLCLEARPROC, glClear)                                                                                     \
    X(PFNGLVIEWPORTPROC, glViewport)                                                                               \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                                                         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                                                   \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                                           \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                                                     \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                                                     \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                                                         \
    X(PFNGLREADPIXELSPROC, glReadPixels)                                                                           \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                               \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                       \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                                                           \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                           \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                             \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                             \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                 \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                     \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                       \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)

// Holds nothing but function pointers, so it has no clean-up of its own, and copying it copies the
// addresses. The renderer owns one and passes it by reference to its glyph atlas, which therefore
// has to be gone before the table is. The calls act on whichever GL context is current on the
// calling thread, not on anything stored here.
struct GlApi {
// Turns one row into one member: X(PFNGLCLEARPROC, glClear) becomes PFNGLCLEARPROC glClear =
// nullptr; and the null start lets an entry that was not loaded be told from one that was.
#define LUMO_GL_MEMBER(type, name) type name = nullptr;
    // No semicolon follows because each expanded row ends with its own. The helper macro is
    // undefined straight after so that it does not reach the files that include this header, while
    // the table stays defined because load expands it again.
    LUMO_GL_FUNCTIONS(LUMO_GL_MEMBER)
#undef LUMO_GL_MEMBER

    // Fills every entry; returns the name of the first one the loader does not know, or null when all were found.
    const char* load(GlProcLoader loader);
};

} // namespace lumo
