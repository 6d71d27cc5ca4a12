// The fountain drawn as point sprites with additive blending, redrawn as fast as the card allows.
#pragma once

#include "ParticleFountain.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWindow>

#include <memory>

namespace pointsprites {

inline constexpr const char* WindowTitle = "PointSprites: Using particle effects";

class PointSpritesWindow final : public QOpenGLWindow, private QOpenGLFunctions_3_3_Core {
    Q_OBJECT
public:
    explicit PointSpritesWindow(std::size_t particleCount);
    ~PointSpritesWindow() override;

    // Default surface format of the program: OpenGL 3.3 core, no vertical sync.
    static QSurfaceFormat Format();

protected:
    bool event(QEvent* event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    bool BuildProgram();
    void ReleaseGL();

    ParticleFountain Fountain;
    QElapsedTimer FrameTimer;
    QMatrix4x4 Projection;
    QMatrix4x4 View;
    float PointScale = 1.0f;
    GLuint Program = 0;
    GLuint VertexArray = 0;
    GLuint VertexBuffer = 0;
    GLint ViewProjectionLocation = -1;
    GLint PointScaleLocation = -1;
    bool Ready = false;
    bool SurfaceGone = false;  // closed: no frame may be painted any more
};

}  // namespace pointsprites
