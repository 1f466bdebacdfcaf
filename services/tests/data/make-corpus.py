#!/usr/bin/env python3
"""Writes the small test corpus of the stand-in services.

corpus/data.noun: a few real WordNet 3.0 synsets (licence header kept).
corpus/golf.index + golf.dict and corpus/town.index + town.dict.dz: two
small dictd databases written for these tests.
corpus/fixture + fixture.dat: a fortune file (the .dat only marks it as one).

Run it from this folder after changing an entry; the tests know the figures
that follow from these documents, so adjust them too.
"""
import gzip
import os

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def b64(n):
    if n == 0:
        return "A"
    out = ""
    while n:
        out = B64[n % 64] + out
        n //= 64
    return out


def dictd(name, entries, compress):
    data = b""
    index = []
    for head, text in entries:
        body = (head + "\n" + "".join("   " + line + "\n" for line in text)).encode("utf-8")
        index.append("%s\t%s\t%s\n" % (head, b64(len(data)), b64(len(body))))
        data += body
    index.append("00-database-short\t%s\t%s\n" % (b64(0), b64(4)))
    index.sort()
    with open(os.path.join("corpus", name + ".index"), "w", encoding="utf-8") as f:
        f.writelines(index)
    if compress:
        with open(os.path.join("corpus", name + ".dict.dz"), "wb") as f:
            f.write(gzip.compress(data, mtime=0))
    else:
        with open(os.path.join("corpus", name + ".dict"), "wb") as f:
            f.write(data)


GOLF = [
    ("golf", ["A game in which players use golf clubs to hit a small ball",
              "into a series of holes."]),
    ("golf club", ["A stick used to strike the ball; a set of golf clubs",
                   "is carried in a bag."]),
    ("driver", ["The longest of the golf clubs, used from the tee."]),
    ("putter", ["Used on the green; golf players carry only a few clubs for putting."]),
    ("country club", ["A club that offers golf, tennis and dining; such clubs often",
                      "have long waiting lists."]),
    ("caddie", ["A person who carries the bag for a golf player."]),
]

TOWN = [
    ("night club", ["Clubs where people dance late into the night."]),
    ("café", ["A café sells coffee and small meals."]),
    ("cafe", ["A small restaurant selling light meals."]),
    ("c++", ['A programming language; "NEAR" OR -minus* are plain words here.']),
]

FORTUNES = [
    "Golf is a good walk spoiled.",
    "Never lend your golf clubs to a friend.",
    "A man who owns many clubs and plays golf every day\nhas no time for his club.",
]


def main():
    os.makedirs("corpus", exist_ok=True)
    # dictd sorts its index by headword; the order of entries in the data
    # file (and so the document order) is the order above.
    dictd("golf", GOLF, compress=False)
    dictd("town", TOWN, compress=True)
    with open(os.path.join("corpus", "fixture"), "w", encoding="utf-8") as f:
        f.write("\n%\n".join(FORTUNES) + "\n%\n")
    with open(os.path.join("corpus", "fixture.dat"), "wb") as f:
        f.write(b"")


if __name__ == "__main__":
    main()
