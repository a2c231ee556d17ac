#!/usr/bin/env python3
"""Fails when a function that returns a std::expected is declared without
[[nodiscard]].

Why a check and not the attribute on the error type: [[nodiscard]] on a class
E makes a function that returns E nodiscard, but not one that returns
std::expected<T, E>, and libstdc++ does not mark std::expected itself. So
each declaration carries the attribute, and this check holds that none is
missing. It covers every function declared at namespace or class scope in a
header or source file of the product's layers whose return type is
std::expected<...> or an alias of it (`using R = std::expected<...>`, found
in the tree), overrides included: an override called through the derived
type does not see the base's attribute. Out-of-line definitions
(`R Type::name(`) take the attribute from their declaration and are skipped.

Usage: check_nodiscard.py [ROOT]     check the tree at ROOT
       check_nodiscard.py --self-test check the rules against a table of cases
"""
import os
import re
import sys

LAYERS = ("platform/", "plugin/", "filesystemlib/", "plugins/", "host/", "app/")
SPECIFIERS = ("virtual", "static", "inline", "constexpr", "friend", "explicit", "extern")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*((?:std::)?expected\s*<|(\w+)\s*<|(\w+)\s*;)")
NODISCARD = re.compile(r"\[\[nodiscard\]\][^;{(]*?(\w+)\s*\(")
NAME = re.compile(r"\s*(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*\(")


def strip_comments(text):
    """Blanks comments and string literals, keeping offsets and newlines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text[i] in "\"'" and not (text[i] == "'" and i > 0 and text[i - 1].isalnum()):
            quote, j = text[i], i + 1
            if text[i] == '"' and i > 0 and text[i - 1] == "R":
                close = text.find("(", i)
                delim = ")" + text[i + 1 : close] + '"'
                j = text.find(delim, close)
                j = n if j < 0 else j + len(delim)
            else:
                while j < n and text[j] != quote and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(quote + re.sub(r"[^\n]", " ", text[i + 1 : j - 1]) + (quote if j - i > 1 else ""))
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def aliases_in(text):
    """Names declared as `using R = std::expected<...>`, and names of other
    aliases in `seeds` form (returned as pairs for the fixpoint)."""
    direct, chained = set(), []
    for m in ALIAS.finditer(text):
        if m.group(2).replace(" ", "").startswith(("std::expected<", "expected<")):
            direct.add(m.group(1))
        elif m.group(3):
            chained.append((m.group(1), m.group(3)))
        elif m.group(4):
            chained.append((m.group(1), m.group(4)))
    return direct, chained


def close_angle(text, i):
    """Index after the '>' that closes the '<' at text[i]."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in ";{}":
            return -1
        i += 1
    return -1


def scope_at(text, position, cache={}):
    """'class', 'namespace' or 'other' (a function body, an initialiser) for
    the innermost braces around `position`."""
    stack = []
    last = 0
    for i in range(position):
        c = text[i]
        if c == "{":
            head = text[last:i]
            if re.search(r"\bnamespace\b[^(]*$", head) or re.search(r'\bextern\s+"', head) or head.strip() == "":
                kind = "namespace" if "namespace" in head or "extern" in head else "other"
            elif re.search(r"\b(class|struct|union)\s+\w+[^()]*$", head) and "enum" not in head:
                kind = "class"
            else:
                kind = "other"
            stack.append(kind)
            last = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            last = i + 1
        elif c == ";":
            last = i + 1
    return stack[-1] if stack else "namespace"


def faults_in(text, aliases, declared=()):
    """(line, function name) of each declaration missing [[nodiscard]];
    names in `declared` were declared [[nodiscard]] before (a source file
    defining what its header declares)."""
    text = strip_comments(text)
    names = ["std::expected"] + sorted(aliases)
    start = re.compile(r"(?<![\w:])(" + "|".join(re.escape(n) for n in names) + r")\b")
    faults = []
    for m in start.finditer(text):
        end = m.end()
        rest = text[end:]
        if rest.lstrip().startswith("<"):
            end = close_angle(text, end + len(rest) - len(rest.lstrip()))
            if end < 0:
                continue
        elif m.group(1) == "std::expected":
            continue
        while text.startswith(("&", "*", " const"), end):
            end += 1 if text[end] in "&*" else 6
        decl = NAME.match(text, end)
        if not decl or decl.group(1) in ("operator",) or decl.start(1) == end:
            continue
        if "::" in decl.group(1):
            continue
        # Walk back over specifiers and attributes to the start of the declaration.
        before = text[: m.start()].rstrip()
        attributes = ""
        while True:
            word = re.search(r"(\w+)$", before)
            if word and word.group(1) in SPECIFIERS:
                before = before[: word.start()].rstrip()
                continue
            if before.endswith("]]"):
                opening = before.rfind("[[")
                attributes += before[opening:]
                before = before[:opening].rstrip()
                continue
            break
        boundary = before == "" or before[-1] in ";{}>:" or before.endswith(("public:", "private:", "protected:"))
        if before.endswith(("->", "::")) or (before and before[-1] == ">" and not re.search(r"template\s*<", before[-200:])):
            boundary = False
        if not boundary:
            continue
        if "nodiscard" in attributes:
            continue
        scope = scope_at(text, m.start())
        if scope == "other" or (scope == "namespace" and decl.group(1) in declared):
            continue
        faults.append((text.count("\n", 0, m.start()) + 1, decl.group(1)))
    return faults


def project_files(root):
    for layer in LAYERS:
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root), path


def resolve_aliases(texts):
    aliases, chained = set(), []
    for text in texts:
        direct, more = aliases_in(strip_comments(text))
        aliases |= direct
        chained += more
    grew = True
    while grew:
        grew = False
        for name, target in chained:
            if target in aliases and name not in aliases:
                aliases.add(name)
                grew = True
    return aliases


def check(root):
    sources = {rel: open(path, encoding="utf-8").read() for rel, path in project_files(root)}
    aliases = resolve_aliases(sources.values())
    # A source file may define a function without repeating the attribute
    # its header gave it (the first declaration carries it).
    declared = set()
    for rel, text in sources.items():
        if rel.endswith(".h"):
            declared |= {m.group(1) for m in NODISCARD.finditer(strip_comments(text))}
    count = 0
    for rel, text in sorted(sources.items()):
        for line, name in faults_in(text, aliases, declared if rel.endswith(".cpp") else ()):
            print(f"{rel}:{line}: {name} returns a std::expected but is not [[nodiscard]]")
            count += 1
    if count:
        print(f"{count} declaration(s) without [[nodiscard]]")
    return 1 if count else 0


def self_test():
    aliases = resolve_aliases(
        ["template <class T>\nusing Errno = std::expected<T, int>;\nusing Result = Errno<void>;\n"]
    )
    if aliases != {"Errno", "Result"}:
        print(f"self-test: aliases {aliases}")
        return 1
    cases = [
        ("std::expected<void, Error> save();", 1),
        ("[[nodiscard]] std::expected<void, Error> save();", 0),
        ("[[nodiscard]]\nstd::expected<std::map<int, std::vector<int>>, Error> load(int a);", 0),
        ("struct S {\n  virtual std::expected<int, E> get() const = 0;\n};", 1),
        ("struct S {\n  [[nodiscard]] virtual std::expected<int, E> get() const = 0;\n};", 0),
        ("class D : public B {\n public:\n  std::expected<int, E> get() const override;\n};", 1),
        ("[[nodiscard]] static std::expected<int, E> make(int);", 0),
        ("static std::expected<int, E> make(int);", 1),
        ("template <class T>\nErrno<T> wrap(T value);", 1),
        ("template <class T>\n[[nodiscard]] Errno<T> wrap(T value);", 0),
        ("Result run();", 1),
        ("[[nodiscard]] Result run();", 0),
        ("std::expected<int, E> Store::get() const { return 1; }", 0),
        ("void f(const std::expected<int, E>& result);", 0),
        ("using Callback = std::function<void(std::expected<int, E>)>;", 0),
        ("auto f = []() -> std::expected<int, E> { return 1; };", 0),
        ("void g() { std::expected<int, E> value = get(); }", 0),
        ("// std::expected<int, E> commented();\n", 0),
        ("const char* text = \"std::expected<int, E> quoted();\";", 0),
        ("namespace { std::expected<int, E> helper(int x) { return x; } }", 1),
        ("std::vector<std::expected<int, E>> many();", 0),
        ("namespace n {\nstd::expected<int, E> declaredInHeader(int x) { return x; }\n}", 0),
        ("namespace {\nclass D : public B {\n  std::expected<int, E> declaredInHeader() override;\n};\n}", 1),
        ("void g() {\n  std::expected<int, E> value(get());\n}", 0),
    ]
    failed = 0
    for text, expected in cases:
        got = len(faults_in(text, aliases, {"declaredInHeader"}))
        if got != expected:
            print(f"self-test: {text!r}: expected {expected} fault(s), got {got}")
            failed += 1
    return 1 if failed else 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    return check(root)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
