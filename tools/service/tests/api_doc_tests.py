#!/usr/bin/env python3
"""The check of docs/integrating/http-api.md (api_doc.py) against faults:
each case spoils the OpenAPI document, the page or the service's code the
way a change without the other would, and the check must name it.

    api_doc_tests.py SOURCE_DIR
"""

import copy
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import api_doc  # noqa: E402

SOURCE_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "."


def read(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as source:
        return source.read()


DOCUMENT = json.loads(read(api_doc.OPENAPI))
PAGE = read(api_doc.PAGE)
CODE = api_doc.code_text(SOURCE_DIR)


def add_path(document):
    document["paths"]["/v1/receipts"] = {"get": {"summary": "The receipts"}}


def drop_method(document):
    del document["paths"]["/v1/operations"]["get"]


def change_summary(document):
    document["paths"]["/v1/terminal"]["get"]["summary"] = "The terminal's state"


def add_field(document):
    document["components"]["schemas"]["Operation"]["properties"]["currency"] = {"type": "string"}


def drop_field(document):
    del document["components"]["schemas"]["Operation"]["properties"]["recovered"]


def add_code(document):
    error = document["components"]["schemas"]["Error"]["properties"]["error"]
    error["description"] += ", card_removed"


def edit_page(old, new):
    def edit(page):
        if old not in page:
            raise AssertionError(f"the page has no {old!r} to spoil")
        return page.replace(old, new, 1)
    return edit


# (what is spoiled, the document's change, the page's change, the code's
# change, a part of the problem the check must report)
CASES = [
    ("a path only in the document", add_path, None, None,
     "GET /v1/receipts is in the OpenAPI document but not in the page's table"),
    ("a method gone from the document", drop_method, None, None,
     "GET /v1/operations is in the page's table but not in the OpenAPI document"),
    ("a summary changed in the document", change_summary, None, None,
     "GET /v1/terminal: the page says"),
    ("a row gone from the page", None,
     edit_page("| [`POST /v1/terminal/test`](#post-v1terminaltest) |", "| dropped |"), None,
     "POST /v1/terminal/test is in the OpenAPI document but not in the page's table"),
    ("a summary changed in the page", None,
     edit_page("| One operation |", "| An operation |"), None,
     "GET /v1/operations/{id}: the page says 'An operation'"),
    ("a request's section gone", None,
     edit_page("### POST /v1/operations/{id}/abandon\n", "### Abandoning\n"), None,
     "POST /v1/operations/{id}/abandon has no section of its own"),
    ("a row's link spoiled", None,
     edit_page("(#get-v1events)", "(#events)"), None,
     "not as api_doc.py --write makes it"),
    ("the table's markers gone", None,
     edit_page(api_doc.REQUESTS_END, ""), None,
     "lacks the markers of the requests' table"),
    ("a field only in the document", add_field, None, None,
     "the Operation's field currency is not in the page's table"),
    ("a field gone from the document", drop_field, None, None,
     "the field recovered is in the page's table but not"),
    ("a field of two in a row gone from the page", None,
     edit_page("| `created`, `ended` |", "| `created` |"), None,
     "the Operation's field ended is not in the page's table"),
    ("an error code only in the document", add_code, None, None,
     "the error code card_removed is in the OpenAPI document but not in the page's table"),
    ("an error code the service no longer gives", None, None,
     lambda code: code.replace('"too_many_streams"', '"too_many_event_streams"'),
     "the page's error code too_many_streams is never given"),
]


class ApiDocCheck(unittest.TestCase):
    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(api_doc.problems(DOCUMENT, PAGE, CODE), [])

    def test_each_spoiled_side_is_named(self):
        for name, spoil_document, spoil_page, spoil_code, wanted in CASES:
            with self.subTest(name):
                document = copy.deepcopy(DOCUMENT)
                if spoil_document:
                    spoil_document(document)
                page = spoil_page(PAGE) if spoil_page else PAGE
                code = spoil_code(CODE) if spoil_code else CODE
                found = api_doc.problems(document, page, code)
                self.assertTrue(any(wanted in problem for problem in found),
                                f"no problem says {wanted!r}: {found}")

    def test_write_makes_a_table_that_passes(self):
        document = copy.deepcopy(DOCUMENT)
        change_summary(document)
        self.assertNotEqual(api_doc.problems(document, PAGE, CODE), [])
        self.assertEqual(api_doc.problems(document, api_doc.write(document, PAGE), CODE), [])


if __name__ == "__main__":
    unittest.main()
