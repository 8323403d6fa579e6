// The peer of the start-up and idle benches: the least a program drawing with SDL2 and OpenGL does — start SDL's
// video, create a shown window with the same OpenGL attributes as the program's, create the context, clear and swap.
// It then says "First frame presented" on its error output (the program's own words, so the bench reads both
// alike), and keeps the window until it is closed or sent SIGTERM. Linked with SDL2 alone; OpenGL is reached
// through SDL, as the program reaches it.
//
//   StartupBareWindow           clear and swap
//   StartupBareWindow --text    also compile one shader program and draw one textured, blended quad (a glyph from
//                               an atlas) before the first swap: the least any program drawing text with shaders
//                               pays, since a driver compiles its shaders when they are first used
//   StartupBareWindow --blink   as --text, then a cursor-sized cell drawn and undrawn every 500 ms: the cell alone
//                               redrawn under a scissor and put on the window by itself (glXCopySubBufferMESA when
//                               the driver offers it, else a swap) — the least a blinking cursor can cost

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The entry points the drawing modes use, looked up through SDL as the program looks them up.
struct Gl {
    PFNGLCREATESHADERPROC createShader;
    PFNGLSHADERSOURCEPROC shaderSource;
    PFNGLCOMPILESHADERPROC compileShader;
    PFNGLCREATEPROGRAMPROC createProgram;
    PFNGLATTACHSHADERPROC attachShader;
    PFNGLLINKPROGRAMPROC linkProgram;
    PFNGLUSEPROGRAMPROC useProgram;
    PFNGLGENVERTEXARRAYSPROC genVertexArrays;
    PFNGLBINDVERTEXARRAYPROC bindVertexArray;
    PFNGLGENBUFFERSPROC genBuffers;
    PFNGLBINDBUFFERPROC bindBuffer;
    PFNGLBUFFERDATAPROC bufferData;
    PFNGLVERTEXATTRIBPOINTERPROC vertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enableVertexAttribArray;
    void (*genTextures)(GLsizei, GLuint*);
    void (*bindTexture)(GLenum, GLuint);
    void (*texImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void (*texParameteri)(GLenum, GLenum, GLint);
    void (*pixelStorei)(GLenum, GLint);
    void (*drawArrays)(GLenum, GLint, GLsizei);
    void (*enable)(GLenum);
    void (*disable)(GLenum);
    void (*blendFunc)(GLenum, GLenum);
    void (*scissor)(GLint, GLint, GLsizei, GLsizei);
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*clear)(GLbitfield);

    template <typename F>
    static void get(F& f, const char* name) {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    }
    void load() {
        get(createShader, "glCreateShader");
        get(shaderSource, "glShaderSource");
        get(compileShader, "glCompileShader");
        get(createProgram, "glCreateProgram");
        get(attachShader, "glAttachShader");
        get(linkProgram, "glLinkProgram");
        get(useProgram, "glUseProgram");
        get(genVertexArrays, "glGenVertexArrays");
        get(bindVertexArray, "glBindVertexArray");
        get(genBuffers, "glGenBuffers");
        get(bindBuffer, "glBindBuffer");
        get(bufferData, "glBufferData");
        get(vertexAttribPointer, "glVertexAttribPointer");
        get(enableVertexAttribArray, "glEnableVertexAttribArray");
        get(genTextures, "glGenTextures");
        get(bindTexture, "glBindTexture");
        get(texImage2D, "glTexImage2D");
        get(texParameteri, "glTexParameteri");
        get(pixelStorei, "glPixelStorei");
        get(drawArrays, "glDrawArrays");
        get(enable, "glEnable");
        get(disable, "glDisable");
        get(blendFunc, "glBlendFunc");
        get(scissor, "glScissor");
        get(clearColor, "glClearColor");
        get(clear, "glClear");
    }
};

const char* const kVertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(pos, 0.0, 1.0); }
)";
const char* const kFragment = R"(#version 330 core
in vec2 vUv;
uniform sampler2D tex;
out vec4 color;
void main() { color = vec4(0.85, 0.85, 0.85, texture(tex, vUv).r); }
)";

// One textured quad over a window-space rectangle; the texture is a small coverage mask, as a glyph atlas holds.
struct Quad {
    GLuint program = 0, vertexArray = 0, buffer = 0, texture = 0;

    void build(const Gl& gl) {
        auto shader = [&](GLenum kind, const char* source) {
            const GLuint s = gl.createShader(kind);
            gl.shaderSource(s, 1, &source, nullptr);
            gl.compileShader(s);
            return s;
        };
        program = gl.createProgram();
        gl.attachShader(program, shader(GL_VERTEX_SHADER, kVertex));
        gl.attachShader(program, shader(GL_FRAGMENT_SHADER, kFragment));
        gl.linkProgram(program);
        unsigned char mask[16 * 16];
        for (int i = 0; i < 16 * 16; ++i) mask[i] = static_cast<unsigned char>((i * 37) & 0xff);
        gl.genTextures(1, &texture);
        gl.bindTexture(GL_TEXTURE_2D, texture);
        gl.pixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.texImage2D(GL_TEXTURE_2D, 0, GL_R8, 16, 16, 0, GL_RED, GL_UNSIGNED_BYTE, mask);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.genVertexArrays(1, &vertexArray);
        gl.bindVertexArray(vertexArray);
        gl.genBuffers(1, &buffer);
        gl.bindBuffer(GL_ARRAY_BUFFER, buffer);
        gl.vertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(0));
        gl.vertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
        gl.enableVertexAttribArray(0);
        gl.enableVertexAttribArray(1);
    }
    // Draws over the window's pixels x, y (from the top), w by h, in a window of W by H.
    void draw(const Gl& gl, int x, int y, int w, int h, int W, int H) const {
        const float x0 = 2.0f * x / W - 1, x1 = 2.0f * (x + w) / W - 1;
        const float y0 = 1 - 2.0f * y / H, y1 = 1 - 2.0f * (y + h) / H;
        const float v[] = {x0, y0, 0, 0, x1, y0, 1, 0, x0, y1, 0, 1, x1, y0, 1, 0, x1, y1, 1, 1, x0, y1, 0, 1};
        gl.useProgram(program);
        gl.bindVertexArray(vertexArray);
        gl.bindBuffer(GL_ARRAY_BUFFER, buffer);
        gl.bufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        gl.bindTexture(GL_TEXTURE_2D, texture);
        gl.enable(GL_BLEND);
        gl.blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl.drawArrays(GL_TRIANGLES, 0, 6);
    }
};

using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool text = mode == "--text" || mode == "--blink", blink = mode == "--blink";
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    constexpr int kW = 1280, kH = 800;
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kW, kH,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "window or context failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(1);
    Gl gl{};
    gl.load();
    Quad quad;
    if (text) quad.build(gl);
    const auto paint = [&] {
        gl.disable(GL_SCISSOR_TEST);
        gl.clearColor(0.12f, 0.12f, 0.14f, 1.0f);
        gl.clear(GL_COLOR_BUFFER_BIT);
        if (text) quad.draw(gl, 8, 8, 8, 16, kW, kH);
        SDL_GL_SwapWindow(window);
    };
    paint();
    std::fprintf(stderr, "First frame presented\n");
    std::fflush(stderr);

    // The cell blinks where a terminal's cursor would stand; only its rectangle is drawn and put on the window.
    const auto display = reinterpret_cast<void* (*)()>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
    const auto drawable = reinterpret_cast<unsigned long (*)()>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
    const auto query = reinterpret_cast<const char* (*)(void*, int)>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    const char* extensions = display && query && display() ? query(display(), 0) : nullptr;
    const auto copy = extensions && std::strstr(extensions, "GLX_MESA_copy_sub_buffer")
                          ? reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"))
                          : nullptr;
    bool on = true;
    Uint32 next = SDL_GetTicks() + 500;
    const int cx = 100, cy = 300, cw = 8, ch = 16;
    for (;;) {
        SDL_Event e;
        const int wait = blink ? static_cast<int>(next > SDL_GetTicks() ? next - SDL_GetTicks() : 0) : -1;
        const bool got = wait < 0 ? SDL_WaitEvent(&e) != 0 : SDL_WaitEventTimeout(&e, wait) != 0;
        if (got && e.type == SDL_QUIT) break;
        if (got && e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) paint();
        if (!blink || SDL_GetTicks() < next) continue;
        next += 500;
        on = !on;
        gl.enable(GL_SCISSOR_TEST);
        gl.scissor(cx, kH - cy - ch, cw, ch);
        gl.clearColor(0.12f, 0.12f, 0.14f, 1.0f);
        gl.clear(GL_COLOR_BUFFER_BIT);
        if (on) quad.draw(gl, cx, cy, cw, ch, kW, kH);
        if (copy) {
            copy(display(), drawable(), cx, kH - cy - ch, cw, ch);
        } else {
            gl.disable(GL_SCISSOR_TEST);
            SDL_GL_SwapWindow(window);
        }
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
