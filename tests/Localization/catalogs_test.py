"""Each catalog in po/ keeps the named places of its English texts.

A translated text fills its places by name ("{url}"); a place misspelt in a translation
would be shown to the person as it is written, and one left out would drop its value.
The plural forms of a text may leave out the count ("one second"), never add a name.
"""
import pathlib
import re
import subprocess
import sys

PLACE = re.compile(r"\{([A-Za-z_]+)\}")


ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unquote(text):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def entries(path):
    """(msgid, msgid_plural or None, [msgstr...], fuzzy) for each entry of a .po file."""
    current, field, fuzzy = None, None, False
    for line in path.read_text(encoding="utf-8").splitlines() + [""]:
        if not line.strip():
            if current:
                yield current["msgid"], current.get("plural"), current["msgstr"], fuzzy
            current, field, fuzzy = None, None, False
            continue
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        if line.startswith("#"):
            continue
        current = current or {"msgid": "", "msgstr": []}
        match = re.match(r'(msgid|msgid_plural|msgstr(?:\[\d+\])?) "(.*)"$', line)
        if match:
            kind, text = match.group(1), unquote(match.group(2))
            if kind.startswith("msgstr"):
                current["msgstr"].append(text)
                field = ("msgstr", len(current["msgstr"]) - 1)
            else:
                field = ("plural" if kind == "msgid_plural" else "msgid", None)
                current[field[0]] = text
        elif line.startswith('"'):
            text = unquote(line[1:-1])
            if field[0] == "msgstr":
                current["msgstr"][field[1]] += text
            else:
                current[field[0]] += text


def problems(path):
    found = []
    for msgid, plural, msgstrs, fuzzy in entries(path):
        if not msgid:
            continue
        wanted = set(PLACE.findall(msgid)) | set(PLACE.findall(plural or ""))
        for text in msgstrs:
            if not text or fuzzy:
                continue  # untranslated: the English is shown
            places = set(PLACE.findall(text))
            unknown = places - wanted
            if unknown:
                found.append(f"{msgid!r}: {text!r} names {sorted(unknown)}")
            if plural is None and wanted - places:
                found.append(f"{msgid!r}: {text!r} leaves out {sorted(wanted - places)}")
    return found


def main():
    folder = pathlib.Path(sys.argv[1])
    languages = [line.strip() for line in (folder / "LINGUAS").read_text().splitlines()
                 if line.strip() and not line.startswith("#")]
    failed = False
    for language in languages:
        path = folder / f"{language}.po"
        stats = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null", str(path)],
                               capture_output=True, text=True)
        print(f"{language}: {stats.stderr.strip()}")
        if stats.returncode != 0:
            failed = True
        for problem in problems(path):
            print(f"{language}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
