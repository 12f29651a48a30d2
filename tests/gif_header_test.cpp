// The GIF reader up to the LZW data, seen from outside: each header message
// in each mode, the size-and-colours line that mode D prints, and the
// colours a picture is then drawn with.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/machine_expect.h"
#include "tests/support/png_reader.h"

using namespace testing_support;
using gif_writer::Rgb;

namespace {

// Filler for tables of which only the entry count matters; the info line does not depend on the
// colour.
constexpr Rgb GREY{0x80, 0x80, 0x80};

// Callers that need particular colours overwrite single entries afterwards, so that an index that
// is off shows the filler instead.
std::vector<Rgb> palette_of(std::size_t entries, Rgb colour) { return std::vector<Rgb>(entries, colour); }

// A valid file: 4x2 pixels under a four-entry global table.
gif_writer::File valid_file() {
  gif_writer::File file;
  file.width = 4;
  file.height = 2;
  // Four entries of three bytes give the 12 in SEPARATOR_OFFSET. A case that changes this table
  // moves the separator, and then that constant no longer fits its file.
  file.global_table = {{0, 0, 0}, {0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}};
  file.min_code_size = 2;
  gif_writer::EncodeOptions options;
  // The encoder needs the same minimum code size as the one stored in the file. The reader takes
  // its first code width from the stored value and would misread codes written with another.
  options.min_code_size = 2;
  // Eight indices fill the 4 x 2 pixels, and all four table entries occur.
  file.image_data = gif_writer::sub_blocks(gif_writer::lzw_encode({0, 1, 2, 3, 3, 2, 1, 0}, options));
  return file;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t length) {
  // The parameter is a copy, so the caller's bytes stay whole. A length beyond the end would
  // append zero bytes instead of cutting, so callers must keep within the serialized size.
  bytes.resize(length);
  return bytes;
}

// Header 6, screen descriptor 7, the four-entry table 12: the ',' is at 25.
constexpr std::size_t SEPARATOR_OFFSET = 6 + 7 + 12;

// A file that ends right after its image descriptor, of the given size.
std::vector<std::uint8_t> descriptor_only(std::uint16_t width, std::uint16_t height) {
  // The image data still holds eight pixels whatever size is asked for. That does no harm, because
  // the cut drops it: 25 bytes, the separator and nine descriptor bytes leave 35. A 65535 x 65535
  // picture therefore costs no memory.
  gif_writer::File file = valid_file();
  file.width = width;
  file.height = height;
  return cut(gif_writer::serialize(file), SEPARATOR_OFFSET + 10);
}

struct HeaderCase {
  const char* name;
  // The function is called anew for each run, so no run can see bytes changed by another.
  std::function<std::vector<std::uint8_t>()> bytes;  // null: no file at all
  std::string message;                               // the line printed, for pic.GIF
  // The size limits belong to the magnifying build. The other build must accept these sizes, which
  // the cases in info_cases check.
  bool dorvan320_only;
};

// The cases follow the reader through the file: signature, version, screen descriptor, global
// table, search for the separator, image descriptor, size. A file is cut or altered at one stage
// while everything before it stays valid, so the message shows how far the reader got.
std::vector<HeaderCase> header_cases() {
  const std::string read_error = "Error reading";
  auto with = [](std::function<void(gif_writer::File&)> change) {
    // The change is captured by copy because it is a parameter of the outer lambda and gone by the
    // time the returned function runs. Each call starts from a fresh valid file.
    return [change] {
      gif_writer::File file = valid_file();
      change(file);
      return gif_writer::serialize(file);
    };
  };
  // A complete graphic control extension: introducer 0x21, label 0xF9, a length of 4, four data
  // bytes and the closing 0. It is well formed, so a refusal is due to its kind. The cases capture
  // it by copy, since this local ends with the function.
  const std::vector<std::uint8_t> extension_block{0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  return {
      {"no file", nullptr, message_line("Unable to open", "pic.GIF", "image file!"), false},
      {"empty file", [] { return std::vector<std::uint8_t>{}; },
       message_line(read_error, "pic.GIF", " ... GIF signature expected!"), false},
      {"five bytes", [] { return cut(gif_writer::serialize(valid_file()), 5); },
       message_line(read_error, "pic.GIF", " ... GIF signature expected!"), false},
      {"lower-case signature",
       [] {
         auto bytes = gif_writer::serialize(valid_file());
         // The length stays right and only the letter case changes, which separates this message
         // from the one for a file too short to hold a signature.
         bytes[0] = 'g', bytes[1] = 'i', bytes[2] = 'f';
         return bytes;
       },
       message_line("This is not a GIF file!"), false},
      {"other signature", [] { return std::vector<std::uint8_t>{'P', 'N', 'G', '8', '7', 'a', 0, 0}; },
       message_line("This is not a GIF file!"), false},
      {"version 89a", with([](gif_writer::File& f) { f.version = "89a"; }), message_line("Unknown GIF file version!"),
       false},
      {"version 89a with an extension block",
       with([extension_block](gif_writer::File& f) { f.version = "89a", f.before_image = extension_block; }),
       message_line("Unknown GIF file version!"), false},
      {"version 87A", with([](gif_writer::File& f) { f.version = "87A"; }), message_line("Unknown GIF file version!"),
       false},
      {"header only", [] { return cut(gif_writer::serialize(valid_file()), 6); },
       message_line(read_error, "pic.GIF", " ... screen descriptor expected!"), false},
      {"screen descriptor cut", [] { return cut(gif_writer::serialize(valid_file()), 12); },
       message_line(read_error, "pic.GIF", " ... screen descriptor expected!"), false},
      {"end after the screen descriptor, no table",
       [] {
         // Header and screen descriptor take 6 + 7 = 13 bytes. Without a table the reader goes
         // straight on to look for the separator and meets the end of the file there.
         gif_writer::File file = valid_file();
         file.global_table.clear();
         return cut(gif_writer::serialize(file), 13);
       },
       message_line(read_error, "pic.GIF", " ... unexpected end of file!"), false},
      {"global table cut short", [] { return cut(gif_writer::serialize(valid_file()), 13 + 5); },
       message_line(read_error, "pic.GIF", " ... unexpected end of file!"), false},
      {"trailer and no image",
       [] {
         // The cut falls just before the ',' and a trailer takes its place. The trailer gets no
         // message of its own: the search skips 0x3B like other bytes, as a case in info_cases
         // also shows, and then runs into the end of the file.
         auto bytes = cut(gif_writer::serialize(valid_file()), SEPARATOR_OFFSET);
         bytes.push_back(';');
         return bytes;
       },
       message_line(read_error, "pic.GIF", " ... unexpected end of file!"), false},
      {"graphic control extension", with([extension_block](gif_writer::File& f) { f.before_image = extension_block; }),
       message_line("Extension block encountered ... not supported by this program!"), false},
      {"comment extension after skipped bytes",
       with([](gif_writer::File& f) { f.before_image = {0x00, 0x3B, 0xFF, 0x21, 0xFE, 2, 'h', 'i', 0}; }),
       message_line("Extension block encountered ... not supported by this program!"), false},
      {"separator and end of file", [] { return cut(gif_writer::serialize(valid_file()), SEPARATOR_OFFSET + 1); },
       message_line(read_error, "pic.GIF", " ... image descriptor expected!"), false},
      {"image descriptor cut", [] { return cut(gif_writer::serialize(valid_file()), SEPARATOR_OFFSET + 9); },
       message_line(read_error, "pic.GIF", " ... image descriptor expected!"), false},
      {"321 x 200", [] { return descriptor_only(321, 200); }, message_line("Image is wider than 320 pixels"), true},
      {"320 x 241", [] { return descriptor_only(320, 241); }, message_line("Image is taller than 240 pixels"), true},
      {"400 x 300", [] { return descriptor_only(400, 300); }, message_line("Image is wider than 320 pixels"), true},
      {"65535 x 1", [] { return descriptor_only(65535, 1); }, message_line("Image is wider than 320 pixels"), true},
  };
}

TEST(GifHeader, EveryMessageInEveryMode) {
  for (const HeaderCase& c : header_cases()) {
    for (const Program& program : DORVAN_PROGRAMS) {
      // The non-magnifying build has no such limit and would not print these messages.
      if (c.dorvan320_only && !program.magnifying) continue;
      for (const char* mode : {"D", "I", "P"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + program.name + " pic " + mode);
        // Calling an empty std::function throws, so the "no file" case must be caught here. The
        // same test passes a null pointer below, which is what sets a missing file apart from the
        // empty one.
        const std::vector<std::uint8_t> bytes = c.bytes ? c.bytes() : std::vector<std::uint8_t>{};
        const Outcome outcome = run_with_file({.program = program.path, .arguments = {"pic", mode}}, "pic.GIF",
                                              c.bytes ? &bytes : nullptr);
        const bool display_only = mode[0] == 'D';
        // Outside mode D the text display is restored before the message,
        // although graphics were never entered.
        EXPECT_EQ(outcome.standard_output, (display_only ? "" : CONSOLE_LEAVE_TEXT) + c.message);
        EXPECT_EQ(outcome.exit_status, 1);
        // The whole trace is compared, so a read of the video control port would fail the test:
        // the reader must give up before video_setup. The 0x78 is the initial value, not one taken
        // from the port.
        EXPECT_EQ(joined(outcome.trace),
                  joined((display_only ? Lines{} : video_restore_lines(0x78)) + Lines{"exit 1"}));
      }
    }
  }
}

struct InfoCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> bytes;
  // The farewell is not part of this text; the test appends it.
  std::string info_line;
  // Marks sizes beyond 320 x 240, which the magnifying build refuses with a message from
  // header_cases.
  bool dorvan640_only;
};

std::vector<InfoCase> info_cases() {
  // Some cases set 320 x 240 and keep the eight pixels of data. That works here because the cases
  // run in mode D alone; drawing such a file would be another matter.
  auto with = [](std::function<void(gif_writer::File&)> change) {
    return [change] {
      gif_writer::File file = valid_file();
      change(file);
      return gif_writer::serialize(file);
    };
  };
  // A size field of n stands for 2 to the power n + 1 colours, so 3 gives 16 and 0 gives 2, even
  // if no table follows. A local table decides the count whether it is smaller or larger than the
  // global one. Position, interlace flag and skipped bytes leave the line unchanged.
  return {
      {"320 x 200, 256 global colours",
       with([](gif_writer::File& f) { f.width = 320, f.height = 200, f.global_table = palette_of(256, GREY); }),
       "Image is:  320 x 200 pixels, 256 colors.\n", false},
      {"320 x 240 passes the limit", with([](gif_writer::File& f) { f.width = 320, f.height = 240; }),
       "Image is:  320 x 240 pixels, 4 colors.\n", false},
      {"no colour table, size field 3",
       with([](gif_writer::File& f) { f.global_table.clear(), f.global_size_field = 3; }),
       "Image is:  4 x 2 pixels, 16 colors.\n", false},
      {"no colour table, size field 0",
       with([](gif_writer::File& f) { f.global_table.clear(), f.global_size_field = 0; }),
       "Image is:  4 x 2 pixels, 2 colors.\n", false},
      {"16-entry local table under 256 global",
       with([](gif_writer::File& f) { f.global_table = palette_of(256, GREY), f.local_table = palette_of(16, GREY); }),
       "Image is:  4 x 2 pixels, 16 colors.\n", false},
      {"256-entry local table under 2 global",
       with([](gif_writer::File& f) { f.global_table = palette_of(2, GREY), f.local_table = palette_of(256, GREY); }),
       "Image is:  4 x 2 pixels, 256 colors.\n", false},
      {"2-entry local table and no global table",
       with([](gif_writer::File& f) { f.global_table.clear(), f.local_table = palette_of(2, GREY); }),
       "Image is:  4 x 2 pixels, 2 colors.\n", false},
      {"position 100, 50", with([](gif_writer::File& f) { f.left = 100, f.top = 50; }),
       "Image is:  4 x 2 pixels, 4 colors.\n", false},
      {"skipped bytes before the separator",
       with([](gif_writer::File& f) { f.before_image = {0x00, 0x3B, 0xFF, 0x2B, 0x3B}; }),
       "Image is:  4 x 2 pixels, 4 colors.\n", false},
      {"interlaced flag", with([](gif_writer::File& f) { f.interlaced_flag = true; }),
       "Image is:  4 x 2 pixels, 4 colors.\n", false},
      // Mode D never reads the image data.
      {"no image data", [] { return descriptor_only(4, 2); }, "Image is:  4 x 2 pixels, 4 colors.\n", false},
      {"local table cut short by the end of the file",
       [] {
         gif_writer::File file = valid_file();
         file.local_table = palette_of(256, {1, 2, 3});
         // The table would need 768 bytes and gets 100, that is 33 entries and one byte. The line
         // must still say 256, as the count is known from the image descriptor. A global table cut
         // short is an error instead, as header_cases shows.
         return cut(gif_writer::serialize(file), SEPARATOR_OFFSET + 10 + 100);
       },
       "Image is:  4 x 2 pixels, 256 colors.\n", false},
      {"321 x 200", [] { return descriptor_only(321, 200); }, "Image is:  321 x 200 pixels, 4 colors.\n", true},
      {"640 x 480", [] { return descriptor_only(640, 480); }, "Image is:  640 x 480 pixels, 4 colors.\n", true},
      {"65535 x 65535", [] { return descriptor_only(65535, 65535); },
       "Image is:  65535 x 65535 pixels, 4 colors.\n", true},
  };
}

TEST(GifHeader, InfoLineOfModeD) {
  for (const InfoCase& c : info_cases()) {
    for (const Program& program : DORVAN_PROGRAMS) {
      // These sizes would end the magnifying build with status 1 and no info line.
      if (c.dorvan640_only && program.magnifying) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + program.name + " pic D");
      const auto bytes = c.bytes();
      const Outcome outcome = run_with_file({.program = program.path, .arguments = {"pic", "D"}}, "pic.GIF", &bytes);
      EXPECT_EQ(outcome.standard_output, c.info_line + FAREWELL);
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_EQ(joined(outcome.trace), joined({"exit 0"}));
    }
  }
}

// Colours as drawn. Components that are multiples of 36 show as the same
// level in both builds: dorvan640 keeps the top three bits (36k >> 5 = k for
// k up to 7) and dorvan320's dither has nothing left over (36k mod 36 = 0),
// so all four dots of its block get level k. The default colours i / 32 are
// levels in dorvan640 but tiny components, level 0, in dorvan320.
using Levels = std::array<int, 3>;

struct ColourCase {
  const char* name;
  gif_writer::File file;  // one row of pixels; image_data filled in below
  // The colour indices from left to right. Their number also becomes the picture width, and both
  // level lists need one entry for each of them.
  std::vector<std::uint8_t> pixels;
  std::vector<Levels> dorvan640_levels, dorvan320_levels;  // per pixel: red, green, blue
};

// Arguments must stay within 0 to 7. Level 7 gives 252; level 8 would give 288, which the cast to
// a byte wraps to 32.
Rgb level_colour(int r, int g, int b) {
  return {static_cast<std::uint8_t>(36 * r), static_cast<std::uint8_t>(36 * g), static_cast<std::uint8_t>(36 * b)};
}

std::vector<ColourCase> colour_cases() {
  std::vector<ColourCase> cases;
  {
    ColourCase c{"global table", {}, {0, 1, 2, 3}, {}, {}};
    c.file.global_table = {level_colour(0, 1, 2), level_colour(3, 4, 5), level_colour(6, 7, 0), level_colour(7, 7, 7)};
    // Multiples of 36 draw alike in both builds, so one list serves for both. Every entry is used
    // once, and the components within the first three differ, so swapped colours or channels would
    // show.
    c.dorvan640_levels = c.dorvan320_levels = {{0, 1, 2}, {3, 4, 5}, {6, 7, 0}, {7, 7, 7}};
    cases.push_back(c);
  }
  {
    // 255 and 252 keep level 7 in both; 0x1F is 0 in dorvan640 and dithers
    // to 1 1 1 0 in dorvan320's block, so only full levels are used here.
    ColourCase c{"component bytes 0xFF and 0xFC", {}, {0, 1}, {}, {}};
    c.file.global_table = {{0xFF, 0xFC, 0}, {0, 0xFF, 0xFC}};
    c.dorvan640_levels = c.dorvan320_levels = {{7, 7, 0}, {0, 7, 7}};
    cases.push_back(c);
  }
  {
    ColourCase c{"no table, 256 defaults", {}, {0, 31, 32, 100, 224, 255}, {}, {}};
    // With no table given, the field alone sets the number of default colours: 7 stands for 256.
    c.file.global_size_field = 7;
    // The indices sit on the steps of i / 32: 31 gives 0 and 32 gives 1, 100 gives 3, and 224 and
    // 255 both give 7.
    c.dorvan640_levels = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {7, 7, 7}, {7, 7, 7}};
    c.dorvan320_levels = std::vector<Levels>(6, {0, 0, 0});
    cases.push_back(c);
  }
  {
    // Entries from 128 up are never filled and stay 0.
    ColourCase c{"no table, 128 defaults", {}, {100, 127, 128, 200}, {}, {}};
    // Field 6 stands for 128 defaults. 127 / 32 is 3, while 128 would be 4 if it were filled, so
    // the expected 0 shows where the filling ends.
    c.file.global_size_field = 6;
    c.dorvan640_levels = {{3, 3, 3}, {3, 3, 3}, {0, 0, 0}, {0, 0, 0}};
    c.dorvan320_levels = std::vector<Levels>(4, {0, 0, 0});
    cases.push_back(c);
  }
  {
    ColourCase c{"no table, 64 defaults", {}, {33, 63, 64, 200}, {}, {}};
    c.file.global_size_field = 5;
    // Field 5 stands for 64 defaults. 33 and 63 both give 1; entry 64 would give 2 if it were
    // filled.
    c.dorvan640_levels = {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
    c.dorvan320_levels = std::vector<Levels>(4, {0, 0, 0});
    cases.push_back(c);
  }
  {
    ColourCase c{"4-entry local table under 256 global", {}, {0, 1, 2, 3, 4, 200}, {}, {}};
    c.file.global_table = palette_of(256, level_colour(7, 0, 4));
    c.file.local_table = {level_colour(1, 1, 1), level_colour(2, 0, 0), level_colour(0, 3, 0), level_colour(0, 0, 4)};
    // The local table is laid over the global one and does not replace it. Entries 0 to 3 are the
    // local colours, while 4 and 200 still show the global 7 0 4.
    c.dorvan640_levels = c.dorvan320_levels = {{1, 1, 1}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {7, 0, 4}, {7, 0, 4}};
    cases.push_back(c);
  }
  {
    // Read in full: the last entry comes from the last three bytes.
    ColourCase c{"256-entry local table under 2 global", {}, {255, 128, 1}, {}, {}};
    // This colour appears in none of the expected lists. Entry 1 exists in both tables, so a 5 5 5
    // at the third pixel would mean that the global colour survived.
    c.file.global_table = palette_of(2, level_colour(5, 5, 5));
    c.file.local_table = palette_of(256, level_colour(0, 0, 0));
    // Three marked entries stand in an otherwise black table: the last one, one in the middle and
    // one near the start. A table read short or shifted by an entry would show black instead.
    c.file.local_table[255] = level_colour(7, 1, 3);
    c.file.local_table[128] = level_colour(2, 2, 2);
    c.file.local_table[1] = level_colour(4, 6, 1);
    c.dorvan640_levels = c.dorvan320_levels = {{7, 1, 3}, {2, 2, 2}, {4, 6, 1}};
    cases.push_back(c);
  }
  {
    // A local table without a global one: entries above it keep the defaults.
    ColourCase c{"2-entry local table over 256 defaults", {}, {0, 1, 64, 255}, {}, {}};
    c.file.global_size_field = 7;
    c.file.local_table = {level_colour(1, 2, 3), level_colour(4, 5, 6)};
    // Entries 0 and 1 come from the local table. The others are defaults, 64 / 32 = 2 and 255 / 32
    // = 7, which the other build draws as level 0.
    c.dorvan640_levels = {{1, 2, 3}, {4, 5, 6}, {2, 2, 2}, {7, 7, 7}};
    c.dorvan320_levels = {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}, {0, 0, 0}};
    cases.push_back(c);
  }
  // The loop takes references because it completes the stored cases in place. It runs last, when
  // the pixel lists are known.
  for (ColourCase& c : cases) {
    c.file.width = static_cast<std::uint16_t>(c.pixels.size());
    c.file.height = 1;
    // All indices up to 255 need eight bits, even where the table is smaller. The encoder below is
    // called with default options, which have to agree with this value.
    c.file.min_code_size = 8;
    c.file.image_data = gif_writer::sub_blocks(gif_writer::lzw_encode(c.pixels, {}));
  }
  return cases;
}

// Joining the three components lets one assertion cover a dot, and a failure shows the whole
// colour instead of a single channel.
std::string levels_text(int r, int g, int b) {
  return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b);
}

TEST(GifHeader, ColourTablesAsDrawn) {
  for (const ColourCase& c : colour_cases()) {
    const auto bytes = gif_writer::serialize(c.file);
    for (const Program& program : DORVAN_PROGRAMS) {
      SCOPED_TRACE(std::string(c.name) + ", " + program.name + " pic I");
      testing_support::Run request{.program = program.path, .arguments = {"pic", "I"}};
      // Without this request there is no screen1.png to read after the run.
      request.screen = true;
      const Outcome outcome = run_with_file(request, "pic.GIF", &bytes);
      EXPECT_EQ(outcome.exit_status, 0);
      const Picture screen = read_png(outcome.directory + "/screen1.png");
      // The assertions are fatal because the loop below reads dots by position and needs a full
      // picture. They end the whole test, so the cases after a missing picture are not run.
      ASSERT_EQ(screen.width, 640) << "no screen picture at the key wait";
      ASSERT_EQ(screen.height, 480);
      const auto& expected = program.magnifying ? c.dorvan320_levels : c.dorvan640_levels;
      // The magnifying build draws a pixel as a block of 2 x 2 dots. Pixel 3 then covers x 6 and 7
      // on rows 0 and 1, while in the other build it is the single dot 3,0.
      const int block = program.magnifying ? 2 : 1;
      for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        const Levels& want = expected[i];
        for (int dy = 0; dy < block; ++dy) {
          for (int dx = 0; dx < block; ++dx) {
            const int x = static_cast<int>(i) * block + dx;
            const int y = dy;
            // The lists hold levels from 0 to 7 and the picture holds 8-bit components, so the
            // expected side goes through screen_value first. All dots of a block must match, which
            // holds because the chosen colours leave the dither no mixed blocks.
            EXPECT_EQ(levels_text(screen.at(x, y, 'r'), screen.at(x, y, 'g'), screen.at(x, y, 'b')),
                      levels_text(screen_value(want[0]), screen_value(want[1]), screen_value(want[2])))
                << "pixel " << i << " (value " << int(c.pixels[i]) << "), dot " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
