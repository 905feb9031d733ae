#!/usr/bin/env python3
"""Writes the Group Policy templates of the agent's policy: varo-printer.admx and its texts in
en-US/ and ja-JP/varo-printer.adml. Each key of the policy is two policies, one under "Locked"
and one under "Defaults", for the computer and for the user; Group Policy writes them to
Software\\Policies\\VARO\\VARO Printer\\Locked or \\Defaults in HKLM or HKCU, where the agent reads
them.

    make_policy_templates.py            writes the files beside this script
    make_policy_templates.py --check    fails when the files there differ from what it would write
"""
import os
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = r"Software\Policies\VARO\VARO Printer"

# key, kind, details, English name, Japanese name, English explanation, Japanese explanation.
# kind: text, decimal (min, max, default), choice ([(value, English, Japanese)...]), flag.
KEYS = [
    ("printer", "text", None, "Printer", "プリンター",
     "The printer's name as the printing system of the PC lists it. A printer the PC does not "
     "have is named in the agent's status row and tray; nothing is printed on another printer "
     "in its place.",
     "PC の印刷システムに表示されるプリンター名です。PC にないプリンターはエージェントの状態欄と"
     "通知領域に表示され、ほかのプリンターで代わりに印刷することはありません。"),
    ("margin_top", "text", None, "Top margin (mm)", "上余白（mm）",
     "Any number of millimetres up to 20.", "20 以下の数値（ミリメートル）です。"),
    ("margin_bottom", "text", None, "Bottom margin (mm)", "下余白（mm）",
     "Any number of millimetres up to 20.", "20 以下の数値（ミリメートル）です。"),
    ("margin_left", "text", None, "Left margin (mm)", "左余白（mm）",
     "Any number of millimetres up to 20.", "20 以下の数値（ミリメートル）です。"),
    ("margin_right", "text", None, "Right margin (mm)", "右余白（mm）",
     "Any number of millimetres up to 20.", "20 以下の数値（ミリメートル）です。"),
    ("scale", "decimal", (50, 100, 100), "Scale (%)", "倍率（%）",
     "A whole percent from 50 to 100.", "50 から 100 までの整数（パーセント）です。"),
    ("delay", "decimal", (0, 30, 10), "Delay (minutes)", "遅延（分）",
     "Minutes to wait after a report has finished before printing it, from 0 to 30.",
     "レポートの完了から印刷までに待つ時間（0〜30 分）です。"),
    ("report_type", "choice", [("horizontal", "Horizontal (landscape)", "横向き"),
                               ("vertical", "Vertical (portrait)", "縦向き")],
     "Report type", "レポートの種類",
     "The layout the server renders the reports in.", "サーバーがレポートを作成する向きです。"),
    ("language", "choice", [("ja", "Japanese", "日本語"), ("en", "English", "英語")],
     "Language", "言語", "The language of the agent's screens.", "エージェントの画面の言語です。"),
    ("desktop_notifications", "flag", None, "Desktop notifications", "デスクトップ通知",
     "Enabled: the agent tells the desktop of reports that were not printed and of a server "
     "that cannot be reached. Disabled: it does not.",
     "有効：印刷されなかったレポートやサーバーに接続できないことをデスクトップに通知します。"
     "無効：通知しません。"),
    ("start_with_session", "flag", None, "Start with the session", "ログイン時に起動",
     "Enabled: the agent starts when the user signs in to Windows. Disabled: it does not.",
     "有効：Windows へのサインイン時にエージェントを起動します。無効：起動しません。"),
    ("missed_reports", "choice", [("offer", "Offer them", "印刷するか確認する"),
                                  ("print", "Print them", "すぐに印刷する")],
     "Reports missed while closed", "終了中に完了したレポート",
     "What the agent does at its start with the reports that finished while it was closed.",
     "エージェントの終了中に完了したレポートを、起動時にどう扱うかを決めます。"),
]

SECTIONS = [
    ("Locked", "Locked settings", "固定する設定",
     "Used always: the user cannot change the setting.",
     "常に使われ、ユーザーは変更できません。"),
    ("Defaults", "Default settings", "既定の設定",
     "Used where the user has set nothing, and again after a logout; the user may change it.",
     "ユーザーが設定していない場合とログアウト後に使われます。ユーザーは変更できます。"),
]


def admx():
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<policyDefinitions xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" revision="1.0" '
             'schemaVersion="1.0" '
             'xmlns="http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions">',
             '  <policyNamespaces>',
             '    <target prefix="varoprinter" namespace="VARO.Policies.VAROPrinter" />',
             '    <using prefix="windows" namespace="Microsoft.Policies.Windows" />',
             '  </policyNamespaces>',
             '  <resources minRequiredRevision="1.0" />',
             '  <supportedOn>',
             '    <definitions>',
             '      <definition name="SUPPORTED_VARO_1_6" displayName="$(string.SUPPORTED_VARO_1_6)" />',
             '    </definitions>',
             '  </supportedOn>',
             '  <categories>',
             '    <category name="VAROPrinter" displayName="$(string.VAROPrinter)" />']
    for section, *_ in SECTIONS:
        lines += [f'    <category name="{section}" displayName="$(string.{section})" '
                  f'explainText="$(string.{section}_Explain)">',
                  '      <parentCategory ref="VAROPrinter" />',
                  '    </category>']
    lines += ['  </categories>', '  <policies>']
    for section, *_ in SECTIONS:
        for key, kind, details, *_ in KEYS:
            presentation = '' if kind == "flag" else f' presentation="$(presentation.{key})"'
            lines.append(f'    <policy name="{section}_{key}" class="Both" '
                         f'displayName="$(string.{key})" explainText="$(string.{key}_Explain)"'
                         f'{presentation} key="{KEY}\\{section}"'
                         + (f' valueName="{key}">' if kind == "flag" else '>'))
            lines += [f'      <parentCategory ref="{section}" />',
                      '      <supportedOn ref="SUPPORTED_VARO_1_6" />']
            if kind == "flag":
                lines += ['      <enabledValue><decimal value="1" /></enabledValue>',
                          '      <disabledValue><decimal value="0" /></disabledValue>']
            else:
                lines.append('      <elements>')
                if kind == "text":
                    lines.append(f'        <text id="{key}" valueName="{key}" required="true" />')
                elif kind == "decimal":
                    low, high, _ = details
                    lines.append(f'        <decimal id="{key}" valueName="{key}" required="true" '
                                 f'minValue="{low}" maxValue="{high}" />')
                else:
                    lines.append(f'        <enum id="{key}" valueName="{key}" required="true">')
                    for value, *_ in details:
                        lines += [f'          <item displayName="$(string.{key}_{value})">',
                                  f'            <value><string>{value}</string></value>',
                                  '          </item>']
                    lines.append('        </enum>')
                lines.append('      </elements>')
            lines.append('    </policy>')
    lines += ['  </policies>', '</policyDefinitions>']
    return "\n".join(lines) + "\n"


def adml(japanese):
    pick = (lambda english, japanese_text: japanese_text) if japanese else \
        (lambda english, japanese_text: english)
    strings = [("VAROPrinter", "VARO Printer"),
               ("SUPPORTED_VARO_1_6", pick("VARO Printer 1.6 and later", "VARO Printer 1.6 以降"))]
    for section, english, japanese_name, explain, japanese_explain in SECTIONS:
        strings += [(section, pick(english, japanese_name)),
                    (f"{section}_Explain", pick(explain, japanese_explain))]
    for key, kind, details, english, japanese_name, explain, japanese_explain in KEYS:
        strings += [(key, pick(english, japanese_name)),
                    (f"{key}_Explain", pick(explain, japanese_explain))]
        if kind == "choice":
            strings += [(f"{key}_{value}", pick(item_english, item_japanese))
                        for value, item_english, item_japanese in details]
    lines = ['<?xml version="1.0" encoding="utf-8"?>',
             '<policyDefinitionResources xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" revision="1.0" '
             'schemaVersion="1.0" '
             'xmlns="http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions">',
             f'  <displayName>{pick("VARO Printer", "VARO Printer")}</displayName>',
             f'  <description>{pick("Settings of the VARO Printer agent", "VARO Printer エージェントの設定")}</description>',
             '  <resources>',
             '    <stringTable>']
    lines += [f'      <string id="{name}">{escape(text)}</string>' for name, text in strings]
    lines += ['    </stringTable>', '    <presentationTable>']
    for key, kind, details, english, japanese_name, *_ in KEYS:
        label = escape(pick(english, japanese_name))
        if kind == "flag":
            continue
        lines.append(f'      <presentation id="{key}">')
        if kind == "text":
            lines += [f'        <textBox refId="{key}">', f'          <label>{label}</label>',
                      '        </textBox>']
        elif kind == "decimal":
            lines.append(f'        <decimalTextBox refId="{key}" defaultValue="{details[2]}">'
                         f'{label}</decimalTextBox>')
        else:
            lines.append(f'        <dropdownList refId="{key}" defaultItem="0" noSort="true">'
                         f'{label}</dropdownList>')
        lines.append('      </presentation>')
    lines += ['    </presentationTable>', '  </resources>', '</policyDefinitionResources>']
    return "\n".join(lines) + "\n"


def main():
    files = {"varo-printer.admx": admx(),
             "en-US/varo-printer.adml": adml(False),
             "ja-JP/varo-printer.adml": adml(True)}
    check = "--check" in sys.argv
    stale = []
    for name, text in files.items():
        path = os.path.join(HERE, name)
        if check:
            if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
                stale.append(name)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\r\n") as out:
            out.write(text)
    if stale:
        print("FAIL: not what make_policy_templates.py writes: " + ", ".join(stale))
        sys.exit(1)


if __name__ == "__main__":
    main()
