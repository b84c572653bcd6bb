#!/usr/bin/env python3
"""The guide's test API against the headers it lists.

    guide_api_check.py <guide.md> <include folder>

docs/writing-a-plugin.md lists the test API of the host stand-in in one block, a part per
header ("// standin/host.h" starts the part of that header). Both ways, by name: every name the
header declares for a test (types, functions, enumerators, constants; not what lies in
namespace detail, in a private section or in a function's body) appears in its part of the
guide, and every name the part uses (each word that starts with a capital letter) is one the
header's code has. A name added to a header without the guide, or left in the guide after the
header dropped it, fails here by name. In the guide's comments, which are prose too, only the
names written as a call (`IsNil()`) or with their class (`Arg::Int`) are taken as names.
"""
import re
import sys

KEYWORDS = {
    "alignas", "decltype", "noexcept", "requires", "sizeof", "static_assert", "operator",
    "return", "if", "for", "while", "switch"
}


def code_of(text):
    """The text without its comments and preprocessor lines; string literals kept."""
    text = re.sub(r"(?m)^\s*#.*$", "", text)
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i) + 2
        elif text[i] in "\"'":
            quote = text[i]
            j = i + 1
            while j < len(text) and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def declared_name(statement):
    """The name a declaration at class or namespace level declares, or None."""
    statement = re.sub(r"\btemplate\s*<[^{};]*?>\s*(?=[A-Za-z])", "", statement).strip()
    statement = re.sub(r"\[\[[^\]]*\]\]", "", statement)
    if not statement or statement.startswith(("#", "friend ", "static_assert")):
        return None
    using = re.match(r"using\s+(\w+)\s*=", statement)
    if using:
        return using.group(1)
    if statement.startswith(("using ", "typedef ")):
        return None
    assignment = statement.find("=")
    call = re.search(r"(~?\b\w+)\s*\(", statement)
    if call and (assignment < 0 or call.start() < assignment):
        while call and call.group(1) in KEYWORDS:
            call = re.search(r"(~?\b\w+)\s*\(", statement[call.end():])
        return call.group(1) if call else None
    head = statement[:assignment] if assignment >= 0 else statement
    head = re.split(r"[\[{]", head)[0]
    names = re.findall(r"\b\w+\b", head)
    return names[-1] if names else None


def header_names(text):
    """Names a header declares for its users."""
    code = code_of(text)
    names = set()
    # Each scope: (kind, name, access); kinds: namespace, class, enum, body.
    scopes = [("namespace", "", "public")]
    statement = ""
    for char in code:
        kind, name, access = scopes[-1]
        if kind == "body":
            if char == "{":
                scopes.append(("body", "", ""))
            elif char == "}":
                scopes.pop()
            continue
        if char not in "{};":
            statement += char
            label = re.fullmatch(r"\s*(public|protected|private)\s*:", statement)
            if label and kind == "class":
                scopes[-1] = (kind, name, label.group(1))
                statement = ""
            continue
        text_before = " ".join(statement.split())
        statement = ""
        visible = access != "private" and all(
            s[1] not in ("detail", "") or s[0] != "namespace" or s is scopes[0] for s in scopes)
        if char == "{":
            opened = re.match(r"(?:inline\s+)?namespace\s+([\w:]*)", text_before)
            record = re.match(r"(?:template\s*<.*>\s*)?(class|struct)\s+(\w+)", text_before)
            enum = re.match(r"enum(?:\s+class)?\s+(\w+)", text_before)
            if opened:
                scopes.append(("namespace", opened.group(1), "public"))
            elif enum:
                if visible:
                    names.add(enum.group(1))
                scopes.append(("enum", enum.group(1), access))
            elif record and "(" not in text_before.split(record.group(2))[0]:
                if visible:
                    names.add(record.group(2))
                scopes.append(("class", record.group(2),
                               "private" if record.group(1) == "class" else "public"))
            else:
                if visible and kind != "enum":
                    declared = declared_name(text_before)
                    if declared and declared not in (scopes[-1][1], "~" + scopes[-1][1]):
                        names.add(declared)
                scopes.append(("body", "", ""))
        elif char == "}":
            if kind == "enum" and visible:
                names.update(re.findall(r"\b([A-Za-z]\w*)\b\s*(?:=[^,]*)?(?:,|$)", text_before))
            scopes.pop()
        else:  # ";"
            if kind == "enum":
                continue
            if visible and text_before:
                declared = declared_name(text_before)
                if declared and declared not in (scopes[-1][1], "~" + scopes[-1][1]):
                    names.add(declared)
    # Fields and parameters are not listed one by one: only names that start with a capital
    # letter (types, functions, enumerators) and constants (kName).
    return {n for n in names if n[0].isupper() or re.fullmatch(r"k[A-Z]\w*", n)}


def guide_parts(guide):
    """The API block's parts: header name -> its text."""
    match = re.search(r"The test API, in short.*?```cpp\n(.*?)```", guide, re.S)
    if not match:
        return None
    parts = {}
    current = None
    for line in match.group(1).splitlines():
        header = re.fullmatch(r"// (standin/\w+\.h)", line.strip())
        if header:
            current = header.group(1)
            parts[current] = ""
        elif current:
            parts[current] += line + "\n"
    return parts


def main():
    guide_path, include = sys.argv[1], sys.argv[2]
    with open(guide_path) as f:
        parts = guide_parts(f.read())
    if not parts:
        print(f"{guide_path}: no block of the test API (after \"The test API, in short\")")
        return 1
    problems = []
    for header, listed in parts.items():
        with open(f"{include}/{header}") as f:
            text = f.read()
        words = set(re.findall(r"\b\w+\b", listed))
        declared = header_names(text)
        if not declared:  # a header this check cannot read must not pass as listed
            problems.append(f"{header}: no declaration found")
        for name in sorted(declared - words):
            problems.append(f"{header} declares {name}, which the guide's part does not list")
        code_words = set(re.findall(r"\b\w+\b", code_of(text)))
        # The guide's names: in its code, each word that starts with a capital letter; in its
        # comments (prose as well), the ones written as a call or with their class.
        used = set(re.findall(r"\b[A-Z]\w*\b", code_of(listed)))
        comments = "\n".join(re.findall(r"//(.*)", listed))
        used |= set(re.findall(r"\b([A-Z]\w*)(?:\(|::|<)", comments))
        used |= set(re.findall(r"::([A-Z]\w*)", comments))
        for name in sorted(used - code_words):
            problems.append(f"the guide lists {name} under {header}, which has no {name}")
    for problem in problems:
        print(problem)
    print(f"guide_api_check: {len(parts)} headers, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
