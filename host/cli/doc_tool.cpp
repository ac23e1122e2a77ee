// vexdoc: what scripts/manual.sh needs beside vexhost to write the manual.
//   vexdoc params <plugin.so>
//     one line per parameter, in the host's order, fields separated by tabs: name, display name,
//     FFGL type, default, minimum, maximum, and for options "value=element" pairs joined by '|'.
//   vexdoc sheet <out.jpg|out.png> <columns> <label> <frame.png> [<label> <frame.png> ...]
//     the frames in rows of `columns` cells, each labelled under it; JPEG at quality 80.
// Exit codes: 0 done, 1 the plug-in, GL or a file failed, 2 bad arguments.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h expects size_t and FILE declared before it.
#include <jpeglib.h>

#include "gl_context.h"
#include "host.h"
#include "image.h"

using namespace vexhost;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kJpegQuality = 80;  // the manual's pictures: small files, no visible blocks on the glow

const char kUsageText[] =
    "usage:\n"
    "  vexdoc params <plugin.so>\n"
    "  vexdoc sheet <out.jpg|out.png> <columns> <label> <frame.png> [<label> <frame.png> ...]\n";

int Fail(const std::string& problem, int code) {
  std::fprintf(stderr, "vexdoc: %s\n", problem.c_str());
  return code;
}

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

int Params(const std::string& path) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(path, error);
  if (!host) return Fail(error, kFailed);
  // Display names are an instance's answer.
  std::unique_ptr<GlContext> gl = GlContext::Create(error);
  std::unique_ptr<Instance> instance = gl ? host->Instantiate(640, 360, error) : nullptr;
  if (!instance) return Fail("no instance for the display names: " + error, kFailed);
  const std::vector<ParamInfo> params = host->Params(instance.get());
  instance.reset();
  for (const ParamInfo& p : params) {
    std::string elements;
    for (const ParamElement& e : p.elements) elements += (elements.empty() ? "" : "|") + Number(e.value) + "=" + e.name;
    std::printf("%s\t%s\t%u\t%s\t%s\t%s\t%s\n", p.name.c_str(), p.displayName.c_str(), p.type,
                p.CarriesText() ? p.defaultText.c_str() : Number(p.defaultValue).c_str(), Number(p.min).c_str(),
                Number(p.max).c_str(), elements.c_str());
  }
  return kOk;
}

bool WriteJpeg(const std::string& path, const Image& image, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // libjpeg's default handler ends the process on a fault
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = JDIMENSION(image.width());
  info.image_height = JDIMENSION(image.height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(image.width()) * 3);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const Rgba c = image.At(x, y);
      row[size_t(x) * 3] = c.r;
      row[size_t(x) * 3 + 1] = c.g;
      row[size_t(x) * 3 + 2] = c.b;
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const bool closed = std::fclose(file) == 0;
  if (!closed) error = "cannot finish " + path;
  return closed;
}

int Sheet(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() % 2 != 0) return Fail("sheet takes an output, a column count and label/frame pairs", kUsage);
  const std::string& out = args[0];
  char* end = nullptr;
  const long columns = std::strtol(args[1].c_str(), &end, 10);
  if (args[1].empty() || *end || columns < 1 || columns > 64) return Fail("columns wants 1 to 64, not " + args[1], kUsage);
  const bool jpeg = out.size() > 4 && out.compare(out.size() - 4, 4, ".jpg") == 0;
  const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
  if (!jpeg && !png) return Fail("the sheet's name must end in .jpg or .png: " + out, kUsage);

  std::string error;
  std::vector<Image> rows, cells;
  std::vector<std::string> labels;
  for (size_t i = 2; i < args.size(); i += 2) {
    std::optional<Image> frame = ReadPng(args[i + 1], false, error);
    if (!frame) return Fail(error, kFailed);
    cells.push_back(std::move(*frame));
    labels.push_back(args[i]);
    if (long(cells.size()) == columns || i + 2 == args.size()) {
      rows.push_back(ContactSheet(cells, labels));
      cells.clear();
      labels.clear();
    }
  }
  const Image sheet = StackRows(rows);
  if (!(jpeg ? WriteJpeg(out, sheet, error) : WritePng(out, sheet, error))) return Fail(error, kFailed);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "params" && args.size() == 1) return Params(args[0]);
  if (command == "sheet") return Sheet(args);
  std::fprintf(stderr, "%s", kUsageText);
  return kUsage;
}
