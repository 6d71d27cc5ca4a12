// The fountain drawn as point sprites with additive blending, redrawn as fast as the card allows.
#pragma once

#include "ParticleFountain.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QWindow>

#include <cstdint>

namespace pointsprites {

inline constexpr const char* WindowTitle = "PointSprites: Using particle effects";

// A plain window with a context of its own rather than QOpenGLWindow: every frame first makes
// the context current on a live surface and draws nothing when it cannot, so no event that comes
// late (an expose after the window manager's close, a surface going away under load) reaches
// OpenGL without a current context.
class PointSpritesWindow final : public QWindow, private QOpenGLFunctions_3_3_Core {
    Q_OBJECT
public:
    explicit PointSpritesWindow(std::size_t particleCount);
    ~PointSpritesWindow() override;

    // Default surface format of the program: OpenGL 3.3 core, no vertical sync.
    static QSurfaceFormat Format();

    // Frames drawn and shown so far.
    std::uint64_t FramesDrawn() const { return Frames; }

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;

private:
    void RenderFrame();
    bool PrepareGL();
    bool BuildProgram();
    void ReleaseGL();
    void UpdateProjection();

    ParticleFountain Fountain;
    // A child, so it outlives the function tables of the base class that refer to it.
    QOpenGLContext* Context = nullptr;
    QElapsedTimer FrameTimer;
    QMatrix4x4 Projection;
    QMatrix4x4 View;
    QSize ProjectedSize;
    float PointScale = 1.0f;
    GLuint Program = 0;
    GLuint VertexArray = 0;
    GLuint VertexBuffer = 0;
    GLint ViewProjectionLocation = -1;
    GLint PointScaleLocation = -1;
    bool Ready = false;
    bool FramePending = false;
    bool SurfaceGone = false;  // closed or its surface destroyed: no frame may be drawn any more
    std::uint64_t Frames = 0;
};

}  // namespace pointsprites
