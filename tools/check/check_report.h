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
const int64_t kDay = 24 * 3600;
// A length in words: "3 days 4 hours", "26 hours 5 minutes", "40 minutes".
std::string spanText(int64_t seconds);
// A length as "N minutes", or "N seconds" when it is no whole number of minutes.
std::string minutesText(int64_t seconds);

class Report {
public:
    explicit Report(FILE* out, bool quiet = false) : out_(out), quiet_(quiet) {}
    // A plain line; left out when quiet.
    void line(const std::string& text)
    {
        if (!quiet_)
            print(text);
    }
    // A line asked for (--events): printed even when quiet.
    void shown(const std::string& text) { print(text); }
    void error(const std::string& text)
    {
        ++errors_;
        print("error: " + text);
    }
    void warning(const std::string& text)
    {
        if (!warnings_++)
            firstWarning_ = text;
        line("warning: " + text);
    }
    // The closing lines: when quiet, the warnings counted in one line first.
    void summary(const std::string& text)
    {
        if (quiet_ && warnings_)
            print(warnings_ == 1 ? "warning: " + firstWarning_
                                 : "warnings: " + std::to_string(warnings_) + ", the first: " + firstWarning_ +
                                       " (run without --quiet to see them all)");
        print(text);
    }
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

private:
    void print(const std::string& text) { fprintf(out_, "%s\n", text.c_str()); }

    FILE* out_;
    bool quiet_;
    int errors_ = 0;
    int warnings_ = 0;
    std::string firstWarning_;
};

}  // namespace feed::check

#endif
