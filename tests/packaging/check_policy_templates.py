#!/usr/bin/env python3
"""The Group Policy templates of the agent's policy (packaging/windows): what
make_policy_templates.py writes, well-formed XML as xmllint reads it, one Locked and one Defaults
policy for every key the agent knows (src/platform/policy_rules.h), writing the value under the
key's own name where the agent reads it, and every text and presentation they name present in
the English and the Japanese ADML. The README's table for administrators lists every key too.
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATES = os.path.join(SOURCE, "packaging/windows")
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
REGISTRY_KEY = r"Software\Policies\VARO\VARO Printer"


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def policy_keys():
    rules = open(os.path.join(SOURCE, "src/platform/policy_rules.h"), encoding="utf-8").read()
    keys = re.findall(r'inline constexpr std::string_view k\w+ = "([a-z_]+)";', rules)
    return [key for key in keys if key not in ("Defaults", "Locked")]


def main():
    if not shutil.which("xmllint"):
        fail("xmllint is missing: install libxml2-utils (scripts/setup does)")
    generated = subprocess.run([sys.executable, os.path.join(TEMPLATES, "make_policy_templates.py"),
                                "--check"], capture_output=True, text=True)
    if generated.returncode != 0:
        fail(generated.stdout + generated.stderr)
    files = ["varo-printer.admx", "en-US/varo-printer.adml", "ja-JP/varo-printer.adml"]
    for name in files:
        linted = subprocess.run(["xmllint", "--noout", os.path.join(TEMPLATES, name)],
                                capture_output=True, text=True)
        if linted.returncode != 0:
            fail(f"xmllint {name}: {linted.stderr}")

    keys = policy_keys()
    if len(keys) < 12:
        fail(f"only {keys} read from policy_rules.h")
    admx = ElementTree.parse(os.path.join(TEMPLATES, files[0])).getroot()
    policies = {policy.get("name"): policy for policy in admx.iterfind(".//p:policy", NS)}
    wanted = {f"{section}_{key}" for section in ("Locked", "Defaults") for key in keys}
    if set(policies) != wanted:
        fail(f"policies differ: extra {sorted(set(policies) - wanted)}, "
             f"missing {sorted(wanted - set(policies))}")
    for name, policy in policies.items():
        section, key = name.split("_", 1)
        if policy.get("key") != f"{REGISTRY_KEY}\\{section}":
            fail(f"{name} writes to {policy.get('key')}")
        if policy.get("class") != "Both":
            fail(f"{name} is not for both the computer and the user")
        names = [policy.get("valueName")] + [element.get("valueName")
                                             for element in policy.iterfind("p:elements/*", NS)]
        if [value for value in names if value] != [key]:
            fail(f"{name} writes the values {names}, not {key}")

    texts = set(re.findall(r"\$\(string\.(\w+)\)", open(os.path.join(TEMPLATES, files[0]),
                                                         encoding="utf-8").read()))
    presentations = set(re.findall(r"\$\(presentation\.(\w+)\)",
                                   open(os.path.join(TEMPLATES, files[0]), encoding="utf-8").read()))
    for name in files[1:]:
        adml = ElementTree.parse(os.path.join(TEMPLATES, name)).getroot()
        strings = {text.get("id"): text.text for text in adml.iterfind(".//p:string", NS)}
        missing = texts - set(strings)
        if missing:
            fail(f"{name} lacks the texts {sorted(missing)}")
        if any(not (strings[text] or "").strip() for text in texts):
            fail(f"{name} has an empty text")
        shown = {item.get("id"): item for item in adml.iterfind(".//p:presentation", NS)}
        if set(shown) != presentations:
            fail(f"{name} presents {sorted(shown)}, the ADMX asks for {sorted(presentations)}")
        for presentation_id, presentation in shown.items():
            for control in presentation:
                if control.get("refId") != presentation_id:
                    fail(f"{name}: presentation {presentation_id} shows {control.get('refId')}")
    japanese = ElementTree.parse(os.path.join(TEMPLATES, files[2])).getroot()
    if not any(re.search("[\u3040-\u30ff\u4e00-\u9fff]", text.text or "")
               for text in japanese.iterfind(".//p:string", NS)):
        fail("the Japanese ADML holds no Japanese")

    readme = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    section = readme.split("## For administrators", 1)
    if len(section) < 2:
        fail("the README has no section for administrators")
    for key in keys:
        if f"`{key}`" not in section[1].split("\n## ", 1)[0]:
            fail(f"the README's section for administrators does not list {key}")
    print("ok")


if __name__ == "__main__":
    main()
