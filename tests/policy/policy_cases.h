#pragma once
// One table of policy values and their fate, for every reader of a policy: the Linux file
// reader (tests/policy) and the Win32 core's registry reader under Wine (tests/windows). Plain
// C++, so the Win32 core's test programs include it as they are.

struct PolicyCase {
    const char* name;
    const char* key;
    const char* text;
    // The value the agent uses; null when the value is refused and the key ignored.
    const char* value;
};

inline constexpr PolicyCase kPolicyCases[] = {
    {"a printer", "printer", "Front_Desk", "Front_Desk"},
    {"a printer with spaces", "printer", "  Front Desk 2  ", "Front Desk 2"},
    {"no printer", "printer", "", nullptr},
    {"a margin", "margin_top", "12.5", "12.5"},
    {"a negative margin", "margin_left", "-5", "-5"},
    {"a margin of 20", "margin_right", "20", "20"},
    {"a margin over 20", "margin_bottom", "20.01", nullptr},
    {"a margin that is no number", "margin_top", "abc", nullptr},
    {"a margin with a unit", "margin_top", "5mm", nullptr},
    {"an empty margin", "margin_bottom", "", nullptr},
    {"a margin that is not a number at all", "margin_left", "nan", nullptr},
    {"an endless margin", "margin_left", "-inf", nullptr},
    {"full-width digits", "margin_top", "\xEF\xBC\x93", "3"},
    {"a scale of 50", "scale", "50", "50"},
    {"a scale of 100", "scale", "100", "100"},
    {"a scale below 50", "scale", "49", nullptr},
    {"a scale over 100", "scale", "101", nullptr},
    {"a scale with a fraction", "scale", "75.5", nullptr},
    {"a delay of 0", "delay", "0", "0"},
    {"a delay of 30", "delay", "30", "30"},
    {"a delay with a plus", "delay", "+5", "5"},
    {"a negative delay", "delay", "-1", nullptr},
    {"a delay over 30", "delay", "31", nullptr},
    {"half a minute", "delay", "0.5", nullptr},
    {"a delay that overflows", "delay", "99999999999999999999", nullptr},
    {"landscape", "report_type", "horizontal", "horizontal"},
    {"portrait in capitals", "report_type", "VERTICAL", "vertical"},
    {"no such report type", "report_type", "diagonal", nullptr},
    {"Japanese", "language", "ja", "ja"},
    {"English as a locale", "language", "en_US", "en"},
    {"French", "language", "fr", nullptr},
    {"notifications off", "desktop_notifications", "false", "false"},
    {"notifications as a number", "desktop_notifications", "1", "true"},
    {"notifications maybe", "desktop_notifications", "maybe", nullptr},
    {"autostart off", "start_with_session", "0", "false"},
    {"autostart in capitals", "start_with_session", "TRUE", "true"},
    {"missed reports printed", "missed_reports", "print", "print"},
    {"missed reports offered", "missed_reports", "offer", "offer"},
    {"missed reports later", "missed_reports", "later", nullptr},
    {"a key in capitals", "DELAY", "7", "7"},
    {"an unknown key", "colour", "red", nullptr},
    {"a password", "password", "secret", nullptr},
    {"a token", "personal_token", "abc", nullptr},
};
