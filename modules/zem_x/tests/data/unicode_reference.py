# Prints Python's view of Unicode character classes as code point ranges, one
# class per line: "<name> <first>-<last> ...", for the lexer's agreement test.
import sys
import unicodedata

classes = {
    "assigned": lambda c, cat: cat != "Cn",
    "letter": lambda c, cat: cat[0] == "L",
    "letter_number": lambda c, cat: cat == "Nl",
    "numeric": lambda c, cat: cat in ("Nd", "Nl", "No"),
    "isspace": lambda c, cat: c.isspace(),
    "id_start": lambda c, cat: c.isidentifier(),
    "id_continue": lambda c, cat: ("a" + c).isidentifier(),
}
print("version", unicodedata.unidata_version)
for name, test in classes.items():
    ranges = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        if test(c, unicodedata.category(c)):
            if ranges and ranges[-1][1] == cp - 1:
                ranges[-1][1] = cp
            else:
                ranges.append([cp, cp])
    sys.stdout.write(name + " " + " ".join("%x-%x" % (a, b) for a, b in ranges) + "\n")
