// The event blocks' shared background images against the rounded clip over a fill and a bar that
// the blocks drew before, both rendered by the software renderer (run under Xvfb by
// tests/ui/run-gtk.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/calendar/block_backgrounds.hpp"
#include "app/window/calendar/calendar_context.hpp"

namespace kestovar::testing {
namespace block_backgrounds_test {

// Four bytes a pixel, row after row without padding, so `bytes` holds width * height * 4.
struct Pixels {
  int width = 0, height = 0;
  std::vector<guchar> bytes;
};

// Renders `node` offscreen with the Cairo renderer and copies the result into memory. The node
// stays the caller's to release.
Pixels rendered(GskRenderNode* node, int width, int height) {
  GskRenderer* renderer = gsk_cairo_renderer_new();
  GError* error = nullptr;
  // EXPECT, as ASSERT's bare return doesn't compile in a function that returns a value.
  EXPECT_TRUE(gsk_renderer_realize(renderer, nullptr, &error));
  if (error) g_error_free(error);
  // The explicit viewport fixes the texture at the full size; without it the node's own bounds
  // would decide, and the copy below expects exactly width by height.
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  Pixels pixels{width, height, std::vector<guchar>(static_cast<std::size_t>(width * height * 4))};
  // On a little-endian machine byte 3 of a pixel is its alpha. The first test reads it at the left
  // edge of the middle row: for 120 by 48, byte 24 * 120 * 4 + 3 = 11523.
  gdk_texture_download(texture, pixels.bytes.data(), static_cast<gsize>(width * 4));
  g_object_unref(texture);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  return pixels;
}

// What a block drew before: its fill and its bar in one rounded clip.
Pixels drawnBefore(const BlockBackgrounds::Look& look) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // A look's sizes are in points: 50 by 30 at scale 2 is rendered into 100 by 60 pixels.
  gtk_snapshot_scale(snapshot, static_cast<float>(look.scale), static_cast<float>(look.scale));
  const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(look.width), static_cast<float>(look.height));
  GskRoundedRect clip;
  gsk_rounded_rect_init_from_rect(&clip, &all, BlockBackgrounds::radius);
  gtk_snapshot_push_rounded_clip(snapshot, &clip);
  gtk_snapshot_append_color(snapshot, rgbaOf(look.colorHex, look.selected ? 1.0 : 0.22).gobj(), &all);
  // The bar goes over the fill, inside the same clip, so its left corners are rounded too.
  const graphene_rect_t bar = GRAPHENE_RECT_INIT(0, 0, BlockBackgrounds::barWidth, static_cast<float>(look.height));
  gtk_snapshot_append_color(snapshot, rgbaOf(look.colorHex).gobj(), &bar);
  gtk_snapshot_pop(snapshot);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  auto pixels = rendered(node, look.width * look.scale, look.height * look.scale);
  gsk_render_node_unref(node);
  return pixels;
}

// Same scaling and renderer as above, so a difference comes from paint() alone.
Pixels drawnNow(BlockBackgrounds& backgrounds, const BlockBackgrounds::Look& look) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gtk_snapshot_scale(snapshot, static_cast<float>(look.scale), static_cast<float>(look.scale));
  backgrounds.paint(snapshot, look);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  auto pixels = rendered(node, look.width * look.scale, look.height * look.scale);
  gsk_render_node_unref(node);
  return pixels;
}

TEST(BlockBackgrounds, AnImagePaintsWhatTheRoundedClipDrew) {
  struct Case {
    const char* name;
    BlockBackgrounds::Look look;
  };
  const std::vector<Case> cases = {
      {"an hour's block", {"#3584e4", false, 120, 48, 1}},
      {"selected", {"#3584e4", true, 120, 48, 1}},
      {"another colour", {"#e66100", false, 64, 96, 1}},
      {"a quarter hour in a narrow lane", {"#26a269", false, 14, 12, 1}},
      {"narrower than its corners", {"#26a269", true, 4, 12, 1}},
      {"one point wide", {"#c01c28", false, 1, 24, 1}},
      {"on a display of two pixels a point", {"#3584e4", false, 50, 30, 2}},
      {"selected on such a display", {"#813d9c", true, 7, 40, 2}},
  };
  // One object serves all cases, so an image wrongly reused for another look would show as a
  // difference.
  BlockBackgrounds backgrounds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels before = drawnBefore(c.look), now = drawnNow(backgrounds, c.look);
    // Stops the test on unequal sizes, since the loop indexes both vectors by one length.
    ASSERT_EQ(before.bytes.size(), now.bytes.size());
    // The same picture, give or take the rounding of one step in a channel.
    int worst = 0;
    for (std::size_t i = 0; i < now.bytes.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<int>(now.bytes[i]) - static_cast<int>(before.bytes[i])));
    EXPECT_LE(worst, 1);
    // Something was drawn (the bar at least).
    EXPECT_NE(now.bytes[static_cast<std::size_t>((now.height / 2) * now.width * 4 + 3)], 0);
  }
}

TEST(BlockBackgrounds, ALookIsDrawnOnceAndTheImagesKeptStayBounded) {
  BlockBackgrounds backgrounds;
  const BlockBackgrounds::Look look{"#3584e4", false, 120, 48, 1};
  cairo_surface_t* first = backgrounds.image(look);
  // The same pointer means the kept surface was returned, not an equal one drawn again.
  EXPECT_EQ(backgrounds.image(look), first);
  struct Change {
    const char* name;
    BlockBackgrounds::Look look;
  };
  // Each entry differs from `look` in one field, so a field ignored by the lookup would return
  // `first`.
  const std::vector<Change> changes = {
      {"colour", {"#3584e5", false, 120, 48, 1}}, {"selection", {"#3584e4", true, 120, 48, 1}},
      {"width", {"#3584e4", false, 121, 48, 1}},  {"height", {"#3584e4", false, 120, 47, 1}},
      {"scale", {"#3584e4", false, 120, 48, 2}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_NE(backgrounds.image(change.look), first);
  }
  // Each height is new within the loop, so no call repeats an earlier one: three generations'
  // worth of looks against a limit of two.
  for (int i = 0; i < static_cast<int>(3 * BlockBackgrounds::generation); ++i)
    backgrounds.image({"#3584e4", false, 10, 10 + i, 1});
  EXPECT_LE(backgrounds.size(), 2 * BlockBackgrounds::generation);
}

}  // namespace block_backgrounds_test
}  // namespace kestovar::testing
