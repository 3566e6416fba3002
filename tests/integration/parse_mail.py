"""Parses one stored mail with Python's email package and prints what a mail
reader would show, one tab-separated item a line: the headers From, To,
Subject, Date and Message-ID decoded, the text body and every attachment's
bytes in base64, and the count of defects the parser found."""

import base64
import sys
from email import policy
from email.parser import BytesParser


def main():
    with open(sys.argv[1], "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    defects = len(msg.defects)
    for name in ("From", "To", "Subject", "Date", "Message-ID"):
        value = msg[name]
        if value is not None:
            defects += len(value.defects)
        print("header\t%s\t%s" % (name, "" if value is None else str(value).replace("\n", " ")))
    body = msg.get_body(preferencelist=("plain",))
    text = body.get_content() if body is not None else ""
    print("body\t%s" % base64.b64encode(text.encode("utf-8")).decode())
    for part in msg.iter_attachments():
        defects += len(part.defects)
        print("attachment\t%s\t%s\t%s" % (part.get_filename(), part.get_content_type(),
                                          base64.b64encode(part.get_payload(decode=True)).decode()))
    print("defects\t%d" % defects)


if __name__ == "__main__":
    main()
