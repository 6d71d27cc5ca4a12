#include "PointSpritesWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QExposeEvent>
#include <QPlatformSurfaceEvent>
#include <QtGlobal>

#include <cstddef>

namespace pointsprites {

namespace {

constexpr const char* VertexShader = R"(#version 330 core
layout(location = 0) in vec3 Position;
layout(location = 1) in float Heat;
uniform mat4 ViewProjection;
uniform float PointScale;
out float SpriteHeat;
void main()
{
    gl_Position = ViewProjection * vec4(Position, 1.0);
    // Perspective size; unborn particles get size 0 and are discarded below anyway.
    gl_PointSize = Heat > 0.0 ? PointScale * (0.5 + 0.5 * Heat) / gl_Position.w : 0.0;
    SpriteHeat = Heat;
}
)";

constexpr const char* FragmentShader = R"(#version 330 core
in float SpriteHeat;
out vec4 Colour;
void main()
{
    if (SpriteHeat <= 0.0)
        discard;
    vec2 fromCentre = gl_PointCoord * 2.0 - 1.0;
    float r2 = dot(fromCentre, fromCentre);
    if (r2 > 1.0)
        discard;
    float glow = (1.0 - r2) * (1.0 - r2);
    vec3 hot = vec3(1.0, 0.95, 0.6);
    vec3 cool = vec3(0.15, 0.35, 1.0);
    Colour = vec4(mix(cool, hot, SpriteHeat), 0.7 * glow * SpriteHeat);
}
)";

constexpr float SpriteSize = 0.22f;  // world units across

}  // namespace

PointSpritesWindow::PointSpritesWindow(std::size_t particleCount)
    : Fountain(particleCount, 20061213u)
{
    setSurfaceType(QSurface::OpenGLSurface);
    setTitle(QString::fromUtf8(WindowTitle));
    setFormat(Format());
    resize(640, 480);
    View.lookAt({0.0f, 3.5f, 13.0f}, {0.0f, 2.8f, 0.0f}, {0.0f, 1.0f, 0.0f});
}

PointSpritesWindow::~PointSpritesWindow()
{
    ReleaseGL();
}

bool PointSpritesWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        SurfaceGone = true;
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            ReleaseGL();
            SurfaceGone = true;
        }
        break;
    case QEvent::UpdateRequest:
        FramePending = false;
        RenderFrame();
        return true;
    default:
        break;
    }
    return QWindow::event(event);
}

void PointSpritesWindow::exposeEvent(QExposeEvent*)
{
    RenderFrame();
}

QSurfaceFormat PointSpritesWindow::Format()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(0);
    return format;
}

bool PointSpritesWindow::BuildProgram()
{
    auto compile = [this](GLenum kind, const char* source) -> GLuint {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok)
            return shader;
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        qCritical("pointsprites: shader does not compile: %s", log);
        glDeleteShader(shader);
        return 0;
    };
    GLuint vertex = compile(GL_VERTEX_SHADER, VertexShader);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, FragmentShader);
    if (!vertex || !fragment) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    Program = glCreateProgram();
    glAttachShader(Program, vertex);
    glAttachShader(Program, fragment);
    glLinkProgram(Program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(Program, GL_LINK_STATUS, &linked);
    if (!linked) {
        qCritical("pointsprites: shader program does not link");
        return false;
    }
    ViewProjectionLocation = glGetUniformLocation(Program, "ViewProjection");
    PointScaleLocation = glGetUniformLocation(Program, "PointScale");
    return true;
}

bool PointSpritesWindow::PrepareGL()
{
    if (!Context) {
        Context = new QOpenGLContext(this);
        Context->setFormat(requestedFormat());
        const QSurfaceFormat actual = Context->create() ? Context->format() : QSurfaceFormat();
        if (actual.version() < qMakePair(3, 3)) {
            qCritical("pointsprites: OpenGL 3.3 core is not available");
            QCoreApplication::exit(1);
            SurfaceGone = true;
            return false;
        }
    }
    // A surface that cannot take the context now (going away, not yet there) gets no frame.
    if (!Context->makeCurrent(this))
        return false;
    if (Ready)
        return true;
    if (!initializeOpenGLFunctions() || !BuildProgram()) {
        qCritical("pointsprites: OpenGL 3.3 core is not available");
        QCoreApplication::exit(1);
        SurfaceGone = true;
        return false;
    }
    glGenVertexArrays(1, &VertexArray);
    glGenBuffers(1, &VertexBuffer);
    glBindVertexArray(VertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Fountain.Count() * sizeof(SpriteVertex)),
                 nullptr, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex),
                          reinterpret_cast<void*>(offsetof(SpriteVertex, X)));
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex),
                          reinterpret_cast<void*>(offsetof(SpriteVertex, Heat)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glEnable(GL_PROGRAM_POINT_SIZE);
    FrameTimer.start();
    Ready = true;
    return true;
}

void PointSpritesWindow::UpdateProjection()
{
    const qreal ratio = devicePixelRatio();
    const QSize pixels = size() * ratio;
    if (pixels == ProjectedSize)
        return;
    ProjectedSize = pixels;
    const float aspect = pixels.height() > 0 ? static_cast<float>(pixels.width()) / static_cast<float>(pixels.height()) : 1.0f;
    Projection.setToIdentity();
    Projection.perspective(45.0f, aspect, 0.1f, 100.0f);
    // Pixels across for one world unit at distance 1: the projection's vertical scale times half
    // the framebuffer height.
    PointScale = SpriteSize * Projection(1, 1) * 0.5f * static_cast<float>(pixels.height());
}

void PointSpritesWindow::RenderFrame()
{
    if (SurfaceGone || !isExposed() || !PrepareGL())
        return;
    UpdateProjection();
    glViewport(0, 0, ProjectedSize.width(), ProjectedSize.height());
    glClearColor(0.02f, 0.02f, 0.06f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Fountain.Step(static_cast<float>(FrameTimer.restart()) / 1000.0f);

    glBindBuffer(GL_ARRAY_BUFFER, VertexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0,
                    static_cast<GLsizeiptr>(Fountain.Count() * sizeof(SpriteVertex)),
                    Fountain.Vertices().data());
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);  // additive: dense spray glows brighter
    glUseProgram(Program);
    const QMatrix4x4 viewProjection = Projection * View;
    glUniformMatrix4fv(ViewProjectionLocation, 1, GL_FALSE, viewProjection.constData());
    glUniform1f(PointScaleLocation, PointScale);
    glBindVertexArray(VertexArray);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(Fountain.Count()));
    glBindVertexArray(0);
    glUseProgram(0);
    Context->swapBuffers(this);
    ++Frames;

    // Next frame at once: a load program draws as fast as it can. requestUpdate() waits for a
    // timer between frames; the posted request does not. One request in flight at a time.
    if (!FramePending) {
        FramePending = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
}

void PointSpritesWindow::ReleaseGL()
{
    if (!Ready || !Context || !Context->makeCurrent(this)) {
        Ready = false;
        return;
    }
    glDeleteBuffers(1, &VertexBuffer);
    glDeleteVertexArrays(1, &VertexArray);
    glDeleteProgram(Program);
    Context->doneCurrent();
    Ready = false;
}

}  // namespace pointsprites
