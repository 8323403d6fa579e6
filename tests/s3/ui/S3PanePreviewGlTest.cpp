// An image preview of the object browser painted through the real GL renderer: a 4000 x 3000 picture from s3rver
// is fitted into its dialog and the dialog shows its pixels, not an empty frame.
#include "s3/ui/S3PaneContent.h"

#include "app/platform/HttpClient.h"
#include "lumo/Box.h"
#include "lumo/controls/Image.h"
#include "s3/core/S3Client.h"
#include "tests/lumo/gl/GlTestWindow.h"
#include "tests/s3/ui/S3PaneProbe.h"
#include "tests/s3/ui/SolidPng.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace ovrin {
namespace {

using test::S3rverServer;

// Searches depth first, starting with the widget itself, and returns the first image or null. The
// pointer belongs to the widget tree and is good only as long as that tree lives.
lumo::Image* findImage(lumo::Widget& w) {
    if (auto* image = dynamic_cast<lumo::Image*>(&w)) return image;
    for (auto& child : w.children)
        if (lumo::Image* image = findImage(*child)) return image;
    return nullptr;
}

// The picture goes through the whole chain: stored in s3rver, fetched and decoded by the pane,
// uploaded as a texture, drawn in a dialog layer and read back from the window.
TEST(S3PanePreviewGlTest, ALargeImageIsFittedAndItsPixelsAreOnScreen) {
    if (!test::hasDisplay()) GTEST_SKIP() << "no DISPLAY: start Xvfb to run GL tests";
    test::GlTestWindow win(1000, 760);
    ASSERT_TRUE(win.ok()) << win.error();
    ASSERT_TRUE(win.renderer().loadFont(test::uiFontPath().c_str()));
    std::string error;
    auto store = S3rverServer::start({"bkt"}, error);
    ASSERT_TRUE(store) << error;
    {
        // The block ends the uploading client and its HTTP client before the pane starts. The
        // client holds a raw pointer to the HTTP client, so it is declared second and destroyed
        // first.
        s3::S3ClientConfig config;
        config.endpointUrl = store->endpointUrl();
        config.addressingStyle = s3::Path;
        config.accessKeyId = S3rverServer::kAccessKeyId;
        config.secretKey = S3rverServer::kSecretKey;
        auto http = http::makeCurlHttpClient();
        s3::S3Client client(config, http.get());
        ASSERT_TRUE(client.putObject("bkt", "p/wide.png", test::solidPng(4000, 3000), "", nullptr, {}).ok());
    }

    S3ConnectionDef connection;
    connection.id = 7;
    connection.name = "local";
    connection.endpointUrl = store->endpointUrl();
    connection.addressingStyle = "path";
    connection.accessKeyId = S3rverServer::kAccessKeyId;
    S3PaneContent::RetiredTextures retired;
    // The pane is handed the address of the retired list, so the list is declared first and
    // outlives it. The secret is passed on its own because the connection record is not given one
    // here.
    S3PaneContent pane(connection, S3rverServer::kSecretKey, nullptr, nullptr, &retired);
    test::PaneProbe probe;
    // One frame has to run before navigating: the pane's first update opens its start location,
    // which would otherwise override the folder asked for next.
    probe.frame(pane);
    pane.navigateTo("bkt/p/");
    ASSERT_TRUE(probe.frameUntil(pane, [&] { return !pane.model.loading; }));
    ASSERT_EQ(pane.model.entries.size(), 1u) << pane.model.error.message;
    // A context paints its layers over a root; setting one later would drop the dialog.
    probe.context.setRoot(lumo::makeBox());
    pane.openPreview(pane.model.entries.front());
    lumo::Image* image = nullptr;
    // A loading dialog without an image gives null, so the wait goes on until the picture's own
    // dialog is the active one.
    ASSERT_TRUE(probe.frameUntil(pane, [&] {
        image = pane.activeOverlay ? findImage(*pane.activeOverlay) : nullptr;
        return image != nullptr;
    })) << probe.joined();
    // The fit keeps the 4:3 shape. A height of 460 is a scale of 460 / 3000, and 4000 times that
    // is 613.33, cut to 613 by the cast.
    EXPECT_EQ(static_cast<int>(image->prefWidth), 613);
    EXPECT_EQ(static_cast<int>(image->prefHeight), 460);

    // The dialog is a layer of the context; frames until it has finished opening.
    auto& r = win.renderer();
    // At 1/30 s a frame, 60 frames give the opening animation at most two seconds of its own time.
    // The loop leaves early once the dialog is open or gone.
    for (int i = 0; i < 60 && pane.activeOverlay && pane.activeOverlay->state != lumo::Overlay::Open; ++i) {
        pane.update(probe.host);
        r.beginFrame(lumo::rgba(0, 0, 0));
        probe.context.frame(r, 1 / 30.0f, -1, -1);
        r.endFrame();
    }
    ASSERT_EQ(pane.activeOverlay->state, lumo::Overlay::Open);
    // One more frame is drawn with the dialog fully open, so the captured pixels are not taken
    // from the middle of a fade.
    r.beginFrame(lumo::rgba(0, 0, 0));
    probe.context.frame(r, 1 / 30.0f, -1, -1);
    r.endFrame();
    win.capture();

    ASSERT_NE(pane.previewTexture, 0u) << "no texture was made for the picture";
    const lumo::Rect at = image->bounds;
    const lumo::Color colour = lumo::rgba(test::kSolidPngRgb[0], test::kSolidPngRgb[1], test::kSolidPngRgb[2]);
    // Two pixels are taken off each side, since the bounds may be fractional and edge pixels
    // blended. For a picture 613 by 460 this leaves about 609 by 456. The size checks below matter
    // because an empty area would also count zero differing pixels.
    const int x0 = static_cast<int>(at.x) + 2, y0 = static_cast<int>(at.y) + 2;
    const int x1 = static_cast<int>(at.x + at.w) - 2, y1 = static_cast<int>(at.y + at.h) - 2;
    ASSERT_GT(x1 - x0, 600);
    ASSERT_GT(y1 - y0, 440);
    EXPECT_EQ(win.countDifferent(x0, y0, x1, y1, colour), 0) << "the picture's area is not the picture's colour";
    // The texture is destroyed while the window and its renderer still exist, and the field is
    // cleared so the pane no longer refers to a dead texture.
    win.renderer().destroyTexture(static_cast<uint32_t>(pane.previewTexture));
    pane.previewTexture = 0;
}

} // namespace
} // namespace ovrin
