// The suite's HTML report as an operator sees it: rendered by a real
// browser (headless Chromium), on the healthy board and under every fault
// profile. The rendered page must show the PASS/FAIL banner, every failed
// output with its value, unit and limit in the summary, and every array
// output as a plot with axes, ticks and its limits; the screenshot must show
// the banner's and the plots' colours.
#include "cli_support.h"

#include "hal_sim/board_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Json = nlohmann::json;
using namespace clisupport;

namespace {

constexpr int kWidth = 1280, kHeight = 3000;

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb &) const = default;
};

// Colours of the report's style sheet.
constexpr Rgb kFailBanner{0xb0, 0x00, 0x20}, kPassBanner{0x1b, 0x7f, 0x3b}, kFailedRow{0xfd, 0xe2, 0xe4},
    kBars{0x1f, 0x5f, 0xa8};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    size_t count(Rgb colour, int top, int bottom) const
    {
        size_t n = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, height); y++)
            for (int x = 0; x < width; x++) n += pixels[static_cast<size_t>(y) * width + x] == colour;
        return n;
    }
};

Image readPng(const std::string &path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Image image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) return image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) image.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return image;
}

std::string chromium()
{
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

// What the page must show of a limit or value: text as the browser
// serialises it.
std::string dom(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::vector<std::string> columns()
{
    std::vector<std::string> out = {"healthy"};
    for (const halsim::FaultProfile &p : halsim::faultProfiles()) out.push_back(p.name);
    return out;
}

class Report : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Report, TheBrowserShowsTheVerdictTheFailedLimitsAndThePlots)
{
    std::string browser = chromium();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it where Debian has it): "
                        "the report is not rendered";
    std::string fault = GetParam() == "healthy" ? "" : " --fault " + GetParam();
    std::string json = scratch(".json"), html = scratch(".html"), png = scratch(".png"), profile = scratch(".chromium");
    Result suite = zavrun("suite --seed 1" + fault + " --json " + json + " --html " + html);
    ASSERT_LE(suite.status, 1) << suite.err;
    Json record = Json::parse(slurp(json));
    bool failed = record["summary"]["fail"].get<int>() > 0;
    EXPECT_EQ(failed, GetParam() != "healthy");

    std::filesystem::remove_all(profile);
    Result shown = shell(browser +
                         " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                         " --disable-background-networking --disable-component-update --disable-sync"
                         " --user-data-dir=" +
                         profile + " --window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                         " --screenshot=" + png + " --dump-dom file://" + html);
    std::filesystem::remove_all(profile);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string &page = shown.out;

    // The banner.
    EXPECT_NE(page.find(failed ? "<div id=\"banner\" class=\"banner fail\"><span class=\"verdict\">FAIL</span>"
                               : "<div id=\"banner\" class=\"banner pass\"><span class=\"verdict\">PASS</span>"),
              std::string::npos);

    // Every failed output in the summary with its value, unit and limit.
    size_t summaryStart = page.find("<table id=\"summary\">");
    ASSERT_NE(summaryStart, std::string::npos);
    std::string summary = page.substr(summaryStart, page.find("</table>", summaryStart) - summaryStart);
    size_t arrays = 0;
    for (const Json &t : record["tests"]) {
        for (const auto &[name, value] : t["outputs"].items()) arrays += value.is_array() && !value.empty();
        if (t["verdict"] != "fail") continue;
        ASSERT_FALSE(t["failed_outputs"].empty()) << t["test"];
        for (const std::string name : t["failed_outputs"]) {
            SCOPED_TRACE(t["test"].get<std::string>() + " " + name);
            const Json &m = t["measurements"][name];
            const Json &value = t["outputs"][name];
            // A scaled value leads in its unit, its counts after it ("raw").
            size_t valueAt = summary.find(name + " = ");
            ASSERT_NE(valueAt, std::string::npos);
            EXPECT_NE(summary.find(value.is_array() ? "[" : std::to_string(value.get<int64_t>()), valueAt),
                      std::string::npos);
            EXPECT_NE(summary.find(dom(m["unit"].get<std::string>())), std::string::npos);
            for (const Json &l : m["limits"]) {
                if (l["held"] != false) continue;
                // As declared, or beside its bounds as numbers where they are
                // computed ("1140 < x < 1260 V (0.95 * hv < x < 1.05 * hv)").
                size_t limit = summary.find(dom(l["limit"].get<std::string>()), valueAt);
                ASSERT_NE(limit, std::string::npos) << summary;
                EXPECT_NE(summary.find(": FAILED", limit), std::string::npos);
            }
        }
        EXPECT_NE(summary.find(dom(t["replay"].get<std::string>())), std::string::npos);
    }

    // Every array output as a plot with axes, ticks and axis titles; the
    // 1024-bin baseline histogram zoomed to its few populated bins; the
    // noise histogram with its mean's limit band.
    EXPECT_EQ(occurrences(page, "<svg class=\"plot\""), arrays);
    for (size_t at = page.find("<svg class=\"plot\""); at != std::string::npos;
         at = page.find("<svg class=\"plot\"", at + 1)) {
        std::string svg = page.substr(at, page.find("</svg>", at) - at);
        EXPECT_GE(occurrences(svg, "class=\"axis\""), 2u) << svg.substr(0, 120);
        EXPECT_GE(occurrences(svg, "class=\"tick\""), 4u) << svg.substr(0, 120);
        EXPECT_EQ(occurrences(svg, "class=\"axis-title\""), 2u) << svg.substr(0, 120);
        // An empty histogram (a test that counted nothing) says so.
        EXPECT_TRUE(svg.find("class=\"data\"") != std::string::npos || svg.find("class=\"bar\"") != std::string::npos ||
                    svg.find(">no entries</text>") != std::string::npos);
    }
    size_t rest = page.find("<b>wave_rest_histogram</b>: 1024 bins");
    if (rest != std::string::npos) {
        unsigned from = 0, to = 0;
        ASSERT_EQ(std::sscanf(page.c_str() + page.find("; bins ", rest), "; bins %u to %u shown", &from, &to), 2);
        EXPECT_LE(to - from + 1, 40u);
    }
    if (GetParam() == "healthy") {
        size_t noise = page.find("data-output=\"error_histogram\"");
        ASSERT_NE(noise, std::string::npos);
        std::string svg = page.substr(noise, page.find("</svg>", noise) - noise);
        EXPECT_NE(svg.find("class=\"limit-band\""), std::string::npos);
        // Its label in the axis' values (deviation), not in bins.
        EXPECT_NE(
            svg.find(">limit -5 &lt; mean &lt; 5 ATWD count (95 &lt; hist_mean(error_histogram) &lt; 105, in bins)"),
            std::string::npos)
            << svg;
    }

    // The screenshot: the banner's colour across the top, the summary's
    // failed rows, and the plots' bars.
    Image image = readPng(png);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_GT(image.count(failed ? kFailBanner : kPassBanner, 0, 120), size_t(kWidth) * 20);
    EXPECT_EQ(image.count(failed ? kPassBanner : kFailBanner, 0, 120), 0u);
    if (failed) {
        EXPECT_GT(image.count(kFailedRow, 0, kHeight), 10000u);
    }
    EXPECT_GT(image.count(kBars, 0, kHeight), 2000u);
    for (const auto &f : {json, html, png}) std::remove(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Profiles, Report, testing::ValuesIn(columns()),
                         [](const testing::TestParamInfo<std::string> &param) { return param.param; });
