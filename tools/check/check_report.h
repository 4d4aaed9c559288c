// "velmfeed check": its report as text. Report lines: "error: ..." for what a
// receiver would lose or misread, "warning: ..." for what it loads but the
// publisher should look at, plain lines for what was found; the last line, the
// summary, gives the verdict (Checker::finish, in check_report.cpp).
#ifndef TOOLS_CHECK_CHECK_REPORT_H
#define TOOLS_CHECK_CHECK_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace feed::check {

// A text from the feed as it may be printed on one line: control bytes
// escaped, cut after 'max' bytes.
std::string shown(const std::string& text, size_t max = 200);
// A time as UTC text.
std::string timeText(int64_t t);
// A length as "N minutes", or "N seconds" when it is no whole number of minutes.
std::string minutesText(int64_t seconds);

class Report {
public:
    explicit Report(FILE* out) : out_(out) {}
    void line(const std::string& text) { fprintf(out_, "%s\n", text.c_str()); }
    void error(const std::string& text)
    {
        ++errors_;
        line("error: " + text);
    }
    void warning(const std::string& text)
    {
        ++warnings_;
        line("warning: " + text);
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

private:
    FILE* out_;
    int errors_ = 0;
    int warnings_ = 0;
};

}  // namespace feed::check

#endif
