// Reads a printed PDF for the interface scenarios: prints its page count on the first line, then
// the text of every page; with a second argument, saves the first page there as a PNG picture.
//   pelwyn_pdf_probe FILE.pdf [PAGE1.png]

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(argv[1]));
  if (!document) {
    std::fprintf(stderr, "pelwyn_pdf_probe: %s is not a readable PDF\n", argv[1]);
    return 1;
  }
  std::printf("%d\n", document->pages());
  for (int i = 0; i < document->pages(); ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const auto text = page->text().to_utf8();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::printf("\n");
    if (i == 0 && argc > 2) {
      poppler::page_renderer renderer;
      renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
      renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
      if (!renderer.render_page(page.get(), 96, 96).save(argv[2], "png")) return 1;
    }
  }
  return 0;
}
