/*
 * Tests TShapeForm, a child widget that makes its parent form frameless, follows the form's size
 * and masks the form to the pixels of a picture that differ from a transparent color. The tests
 * cover placement rules, then transparence, then the mask built from a picture, then switching the
 * region off and on, and finally loading a skin file by a backslash path. HalfSkin gives a picture
 * whose kept area is known in advance, and SameArea compares regions by their symmetric
 * difference.
 */
#include "common/shapeform/Shapeform.h"

#include "platform/forms/PictureFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const QColor Fuchsia(255, 0, 255);

// A skin whose left half is visible and whose right half is cut away.
QImage HalfSkin(int width, int height)
{
    // Columns from width / 2 onward are fuchsia. For a 60 x 40 picture, columns 30 to 59 are cut
    // away and the kept area is QRegion(0, 0, 30, 40).
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 44, 52));
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            picture.setPixel(x, y, Fuchsia.rgb());
    return picture;
}

bool SameArea(const QRegion& a, const QRegion& b) { return (a ^ b).isEmpty(); }

TEST(ShapeForm, PlacementAllowsOneShapedFormPerForm)
{
    QWidget form;
    TShapeForm first(&form);
    EXPECT_EQ(first.parentWidget(), &form);
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    try {
        // A second TShapeForm on the same form must throw from its constructor.
        TShapeForm second(&form);
        FAIL() << "a second shaped form was accepted";
    } catch (const EShapeFormPlacement& error) {
        EXPECT_STREQ(error.what(), "Please drop only one TShapeForm on a form");
    }
}

TEST(ShapeForm, PlacedOnAShownFormItLosesItsFrameAndStaysShown)
{
    QWidget form;
    form.show();
    TShapeForm shape;
    shape.SetParent(&form);
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.isVisible());
}

TEST(ShapeForm, PlacementRefusesAControlOtherThanAForm)
{
    QWidget form;
    QWidget panel(&form);
    TShapeForm shape;
    try {
        shape.SetParent(&panel);
        FAIL() << "a shaped form was placed on a control";
    } catch (const EShapeFormPlacement& error) {
        EXPECT_STREQ(error.what(), "Please Drop on a Form");
    }
    // The refused placement leaves the shape without a parent, and calling SetParent(nullptr)
    // afterwards must not throw.
    EXPECT_EQ(shape.parentWidget(), nullptr);
    shape.SetParent(nullptr);  // no parent: nothing more
}

TEST(ShapeForm, TransparenceIsClampedAndBecomesTheWindowOpacity)
{
    QWidget form;
    TShapeForm shape(&form);
    struct Case { int Given, Stored; };
    // Values are clamped to 0..255, and the form's opacity is the stored value divided by 255; for
    // example, 128 gives about 0.502.
    for (const Case c : {Case{300, 255}, Case{-1, 0}, Case{255, 255}, Case{0, 0}, Case{128, 128}}) {
        shape.SetTransparence(c.Given);
        EXPECT_EQ(shape.Transparence(), c.Stored) << c.Given;
        EXPECT_NEAR(form.windowOpacity(), c.Stored / 255.0, 0.01) << c.Given;
    }
}

TEST(ShapeForm, NewPictureShapesTheWindowAndFillsItsClientArea)
{
    QWidget form;
    form.resize(60, 40);
    TShapeForm shape(&form);
    shape.SetTransparentColor(Fuchsia);
    EXPECT_FALSE(shape.Region().has_value());
    shape.SetPicture(HalfSkin(60, 40));
    ASSERT_TRUE(shape.Region().has_value());
    EXPECT_TRUE(SameArea(*shape.Region(), QRegion(0, 0, 30, 40)));
    EXPECT_TRUE(SameArea(form.mask(), QRegion(0, 0, 30, 40)));
    EXPECT_EQ(shape.geometry(), QRect(0, 0, 60, 40));
    form.show();
    EXPECT_TRUE(shape.isVisible());
    // The shape follows later resizes of its form, here to 80 x 50.
    form.resize(80, 50);
    EXPECT_EQ(shape.geometry(), QRect(0, 0, 80, 50));
}

TEST(ShapeForm, AllTransparentPictureCutsAwayTheWholeWindow)
{
    QWidget form;
    form.resize(20, 20);
    TShapeForm shape(&form);
    shape.SetTransparentColor(Fuchsia);
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Fuchsia);
    shape.SetPicture(picture);
    ASSERT_TRUE(shape.Region().has_value());
    EXPECT_TRUE(shape.Region()->isEmpty());
    EXPECT_FALSE(form.mask().isEmpty());  // an empty mask would show the whole window
    // The mask is non-empty yet lies wholly outside the form's rectangle, so no pixel of the
    // window shows.
    EXPECT_FALSE(form.mask().intersects(form.rect()));
}

TEST(ShapeForm, DisableRegionGivesTheWindowBackItsRectangle)
{
    QWidget form;
    form.resize(60, 40);
    TShapeForm shape(&form);
    shape.SetTransparentColor(Fuchsia);
    shape.SetPicture(HalfSkin(60, 40));
    shape.DisableRegion();
    EXPECT_FALSE(shape.Region().has_value());
    EXPECT_TRUE(form.mask().isEmpty());
    shape.EnableRegion();
    // EnableRegion puts back the half-picture mask that DisableRegion removed.
    EXPECT_TRUE(SameArea(form.mask(), QRegion(0, 0, 30, 40)));
}

TEST(ShapeForm, WithoutParentNoRegionIsBuilt)
{
    TShapeForm shape;
    shape.SetTransparentColor(Fuchsia);
    shape.SetPicture(HalfSkin(10, 10));
    EXPECT_FALSE(shape.Region().has_value());
}

TEST(ShapeForm, SkinFileIsFoundWithoutRegardToLetterCaseAndAMissingOneKeepsTheShape)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir("Image"));
    ASSERT_TRUE(HalfSkin(40, 20).save(folder.path() + "/Image/back.bmp"));
    const std::filesystem::path previous = std::filesystem::current_path();
    // The relative skin path is resolved against the current folder. The test therefore moves into
    // the temporary folder here and moves back at the end.
    std::filesystem::current_path(folder.path().toStdString());

    QWidget form;
    TShapeForm shape(&form);
    shape.SetTransparentColor(Fuchsia);
    // The backslash path, with different letter case, still finds Image/back.bmp. Its 40 x 20 size
    // gives the kept area QRegion(0, 0, 20, 20).
    shape.LoadPicture(".\\IMage\\Back.BMP");
    EXPECT_TRUE(SameArea(form.mask(), QRegion(0, 0, 20, 20)));
    EXPECT_THROW(shape.LoadPicture(".\\Image\\missing.bmp"), platform::PictureFileError);
    // A failed load leaves the previous mask in place.
    EXPECT_TRUE(SameArea(form.mask(), QRegion(0, 0, 20, 20)));

    std::filesystem::current_path(previous);
}

}  // namespace
