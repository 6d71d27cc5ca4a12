// The baseline of Fur's benchmark: the same cube, textures and draws (base, fins, sixteen
// shells, blended as Fur blends them) at 400 × 300, straight on OpenGL 3.3 with the thinnest
// shaders and no framework, timed and reported the same way:
//   fur_minimal_gl --benchmark SECONDS   (run from the program folder: it reads Media/)
#include "fur/FurCube.h"
#include "fur/RenderApp.h"
#include "platform/render/DdsReader.h"
#include "platform/render/MatrixMath.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

using namespace platform::render;

const char* const Vertex = R"(#version 330 core
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 3) in vec2 TexCoord;
uniform mat4 Transform;
uniform float Lift;      // shells: the shell's height; fins: 0
uniform float FinLift;   // fins: the fur's depth; others: 0
out vec2 Coord;
void main()
{
    Coord = TexCoord;
    vec3 p = Position + Normal * (Lift + FinLift * TexCoord.y);
    gl_Position = Transform * vec4(p, 1.0);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)";

const char* const Fragment = R"(#version 330 core
in vec2 Coord;
uniform sampler2D Texture;
uniform bool Textured;
out vec4 FragColor;
void main() { FragColor = Textured ? texture(Texture, Coord) : vec4(0.2, 0.12, 0.06, 1.0); }
)";

GLuint UploadTexture(QOpenGLFunctions_3_3_Core& gl, const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    DdsImage image;
    if (FAILED(ReadDds(bytes, &image))) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    for (std::size_t level = 0; level < image.Levels.size(); ++level)
        gl.glTexImage2D(GL_TEXTURE_2D, GLint(level), GL_RGBA8, GLsizei(image.Levels[level].Width),
                        GLsizei(image.Levels[level].Height), 0, GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, image.Levels[level].Pixels.data());
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(image.Levels.size() - 1));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return name;
}

GLuint Buffer(QOpenGLFunctions_3_3_Core& gl, GLenum target, const void* data, std::size_t size)
{
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    gl.glBindBuffer(target, name);
    gl.glBufferData(target, GLsizeiptr(size), data, GL_STATIC_DRAW);
    return name;
}

GLuint Program(QOpenGLFunctions_3_3_Core& gl)
{
    auto stage = [&](GLenum kind, const char* source) {
        GLuint shader = gl.glCreateShader(kind);
        gl.glShaderSource(shader, 1, &source, nullptr);
        gl.glCompileShader(shader);
        return shader;
    };
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, stage(GL_VERTEX_SHADER, Vertex));
    gl.glAttachShader(program, stage(GL_FRAGMENT_SHADER, Fragment));
    gl.glLinkProgram(program);
    return program;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 || std::string(argv[1]) != "--benchmark") {
        std::cerr << "usage: fur_minimal_gl --benchmark SECONDS\n";
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    QGuiApplication application(argc, argv);
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setSwapInterval(0);
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(format);
    window.setTitle("Fur baseline");
    window.resize(400, 300);
    window.show();
    QOpenGLContext context;
    context.setFormat(format);
    context.create();
    context.makeCurrent(&window);
    auto& gl = *QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    gl.initializeOpenGLFunctions();

    fur::FurCube cube(8, 8, 0xFF60A040, 0.125f);
    std::vector<fur::FurVertex> positions(cube.FinVertexCount());
    std::vector<std::uint16_t> indices(3 * (cube.TriangleCount() + cube.FinTriangleCount()));
    std::vector<fur::FurTexCoord> shell(cube.VertexCount()), fin(cube.FinVertexCount());
    cube.Fill(positions.data(), indices.data(), shell.data(), fin.data());

    GLuint shellArray = 0, finArray = 0;
    const GLuint positionBuffer = Buffer(gl, GL_ARRAY_BUFFER, positions.data(), positions.size() * 28);
    const GLuint shellBuffer = Buffer(gl, GL_ARRAY_BUFFER, shell.data(), shell.size() * 8);
    const GLuint finBuffer = Buffer(gl, GL_ARRAY_BUFFER, fin.data(), fin.size() * 8);
    for (auto [array, coords] : {std::pair{&shellArray, shellBuffer}, std::pair{&finArray, finBuffer}}) {
        gl.glGenVertexArrays(1, array);
        gl.glBindVertexArray(*array);
        Buffer(gl, GL_ELEMENT_ARRAY_BUFFER, indices.data(), indices.size() * 2);
        gl.glBindBuffer(GL_ARRAY_BUFFER, positionBuffer);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 28, nullptr);
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 28, reinterpret_cast<void*>(12));
        gl.glBindBuffer(GL_ARRAY_BUFFER, coords);
        gl.glEnableVertexAttribArray(3);
        gl.glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }
    GLuint shells[16];
    for (int s = 0; s < 16; ++s) {
        char path[64];
        std::snprintf(path, sizeof path, "Media/fur_%02d.dds", s);
        shells[s] = UploadTexture(gl, path);
    }
    const GLuint finTexture = UploadTexture(gl, "Media/fur_fin_00.dds");
    const GLuint program = Program(gl);
    gl.glUseProgram(program);
    const GLint transform = gl.glGetUniformLocation(program, "Transform");
    const GLint lift = gl.glGetUniformLocation(program, "Lift");
    const GLint finLift = gl.glGetUniformLocation(program, "FinLift");
    const GLint textured = gl.glGetUniformLocation(program, "Textured");

    const Vector3 eye{0, 0, -5.1f}, at{0, 0, 0}, up{0, 1, 0};
    Matrix view, projection, viewProjection;
    MatrixLookAtLH(&view, &eye, &at, &up);
    MatrixPerspectiveFovLH(&projection, 3.14159265f / 4, 400.0f / 300.0f, 0.1f, 100.0f);
    MatrixMultiply(&viewProjection, &view, &projection);
    gl.glClearColor(0, 0, 1, 1);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glFrontFace(GL_CW);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glViewport(0, 0, 400, 300);

    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    std::vector<double> frames;
    bool first = true;
    for (;;) {
        QCoreApplication::processEvents();
        const float time = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        Matrix world, rotation, all;
        MatrixIdentity(&world);
        MatrixMultiply(&world, &world, MatrixRotationY(&rotation, time * 0.6283185f));
        MatrixMultiply(&world, &world, MatrixRotationX(&rotation, time * 0.6283185f));
        MatrixMultiply(&all, &world, &viewProjection);
        gl.glUniformMatrix4fv(transform, 1, GL_FALSE, &all.m[0][0]);
        gl.glDepthMask(GL_TRUE);  // a clear honours the mask the shells left
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        gl.glBindVertexArray(shellArray);  // base
        gl.glDepthMask(GL_TRUE);
        gl.glDisable(GL_BLEND);
        gl.glEnable(GL_CULL_FACE);
        gl.glUniform1i(textured, 0);
        gl.glUniform1f(lift, 0);
        gl.glUniform1f(finLift, 0);
        gl.glDrawElements(GL_TRIANGLES, GLsizei(cube.TriangleCount() * 3), GL_UNSIGNED_SHORT, nullptr);

        gl.glBindVertexArray(finArray);  // fins
        gl.glDepthMask(GL_FALSE);
        gl.glEnable(GL_BLEND);
        gl.glDisable(GL_CULL_FACE);
        gl.glUniform1i(textured, 1);
        gl.glUniform1f(finLift, 0.22f);
        gl.glBindTexture(GL_TEXTURE_2D, finTexture);
        gl.glDrawElements(GL_TRIANGLES, GLsizei(cube.FinTriangleCount() * 3), GL_UNSIGNED_SHORT,
                          reinterpret_cast<void*>(std::uintptr_t(cube.TriangleCount() * 6)));

        gl.glBindVertexArray(shellArray);  // shells
        gl.glEnable(GL_CULL_FACE);
        gl.glUniform1f(finLift, 0);
        for (int s = 0; s < 16; ++s) {
            gl.glBindTexture(GL_TEXTURE_2D, shells[s]);
            gl.glUniform1f(lift, 0.22f * float(s + 1) / 16.0f);
            gl.glDrawElements(GL_TRIANGLES, GLsizei(cube.TriangleCount() * 3), GL_UNSIGNED_SHORT, nullptr);
        }
        context.swapBuffers(&window);

        const auto now = std::chrono::steady_clock::now();
        if (!first)
            frames.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        first = false;
        last = now;
        const double measured = std::chrono::duration<double>(now - start).count();
        if (measured >= seconds || !window.isVisible()) {
            std::cout << fur::BenchmarkLine(frames, measured) << std::endl;
            return 0;
        }
    }
}
