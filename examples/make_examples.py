#!/usr/bin/python3
"""Writes the two sample workbooks: a household budget and its next year's version.

    /usr/bin/python3 examples/make_examples.py [OUT_DIR]

budget-2025.xlsx is the old version, budget-2026.xlsx the new one. Between them:
the sheet "Notes" is gone and "Subscriptions" is new; on "Expenses" a column
"Account" is inserted, two rows are deleted, two inserted and several amounts
changed; on "Income" the salaries change. Formula cells carry cached values, so
a reader shows the numbers without recalculating. The bytes are reproducible.
"""
import datetime
import os
import sys

import xlsxwriter

FIXED_TIME = datetime.datetime(2026, 1, 15, 9, 0, 0)


class Book:
    """A workbook with the few formats the budget uses."""

    def __init__(self, path):
        self.wb = xlsxwriter.Workbook(path)
        self.wb.set_properties({"title": "Household budget", "author": "Alex & Sam", "created": FIXED_TIME})
        self.bold = self.wb.add_format({"bold": True, "bottom": 1})
        self.money = self.wb.add_format({"num_format": '"$"#,##0.00'})
        self.money_bold = self.wb.add_format({"num_format": '"$"#,##0.00', "bold": True})
        self.pct = self.wb.add_format({"num_format": "0.0%"})
        self.date = self.wb.add_format({"num_format": "yyyy-mm-dd"})
        self.month = self.wb.add_format({"num_format": "mmm yyyy"})

    def sheet(self, name, header, widths):
        ws = self.wb.add_worksheet(name)
        ws.write_row(0, 0, header, self.bold)
        for i, w in enumerate(widths):
            ws.set_column(i, i, w)
        ws.freeze_panes(1, 0)
        return ws

    def close(self):
        self.wb.close()


def col(c):
    return xlsxwriter.utility.xl_col_to_name(c)


def income_rows(year):
    rows = []
    for m in range(1, 13):
        alex = 3200.0 if year == 2025 else (3200.0 if m < 3 else 3420.0)
        sam = 2450.0 if year == 2025 else 2510.0
        other = {2025: {6: 180.0, 12: 950.0}, 2026: {6: 180.0, 11: 75.5, 12: 1000.0}}[year].get(m, 0.0)
        rows.append((datetime.date(year, m, 1), alex, sam, other))
    return rows


def write_income(book, year):
    ws = book.sheet("Income", ["Month", "Alex", "Sam", "Other", "Total"], [12, 12, 12, 12, 12])
    total = 0.0
    for i, (month, alex, sam, other) in enumerate(income_rows(year)):
        r = i + 1
        ws.write_datetime(r, 0, datetime.datetime.combine(month, datetime.time()), book.month)
        ws.write_number(r, 1, alex, book.money)
        ws.write_number(r, 2, sam, book.money)
        if other:
            ws.write_number(r, 3, other, book.money)
        ws.write_formula(r, 4, "=SUM(B%d:D%d)" % (r + 1, r + 1), book.money, alex + sam + other)
        total += alex + sam + other
    ws.write_string(13, 0, "Year", book.bold)
    ws.write_formula(13, 4, "=SUM(E2:E13)", book.money_bold, total)
    return total


# Category, item, account (new in 2026), due day, monthly amount
EXPENSES_2025 = [
    ("Housing", "Rent", "Joint", 1, 1150.00),
    ("Housing", "Home insurance", "Joint", 15, 24.50),
    ("Utilities", "Electricity", "Joint", 20, 86.00),
    ("Utilities", "Water", "Joint", 20, 31.75),
    ("Utilities", "Internet", "Joint", 5, 39.99),
    ("Food", "Groceries", "Joint", 1, 520.00),
    ("Food", "Eating out", "Alex", 1, 140.00),
    ("Transport", "Car loan", "Joint", 10, 245.00),
    ("Transport", "Fuel", "Sam", 1, 110.00),
    ("Transport", "Public transport pass", "Alex", 1, 49.00),
    ("Health", "Gym membership", "Sam", 3, 35.00),
    ("Health", "Pharmacy", "Joint", 1, 22.00),
    ("Leisure", "Newspaper", "Alex", 28, 14.90),
    ("Leisure", "Streaming", "Joint", 12, 17.99),
    ("Children", "Daycare", "Joint", 1, 410.00),
    ("Children", "Clothes", "Joint", 1, 60.00),
]


def expenses_2026():
    rows = []
    for cat, item, acct, day, amount in EXPENSES_2025:
        if item in ("Gym membership", "Newspaper"):
            continue
        amount = {"Rent": 1190.00, "Internet": 34.99, "Groceries": 560.00, "Electricity": 92.50}.get(item, amount)
        rows.append((cat, item, acct, day, amount))
        if item == "Public transport pass":
            rows.append(("Transport", "Car charging", "Sam", 1, 45.00))
        if item == "Daycare":
            rows.append(("Children", "Swimming lessons", "Sam", 7, 38.00))
    rows.insert(5, ("Utilities", "Mobile phones", "Joint", 9, 42.00))
    return rows


def write_expenses(book, year):
    with_account = year >= 2026
    rows = expenses_2026() if with_account else EXPENSES_2025
    header = ["Category", "Item"] + (["Account"] if with_account else []) + ["Due", "Monthly", "Annual", "Share"]
    ws = book.sheet("Expenses", header, [12, 22] + ([9] if with_account else []) + [12, 12, 12, 8])
    shift = 1 if with_account else 0
    c_due, c_month, c_year, c_share = 2 + shift, 3 + shift, 4 + shift, 5 + shift
    n = len(rows)
    total_row = n + 1  # 0-based index of the total row
    total = sum(r[4] * 12 for r in rows)
    for i, (cat, item, acct, day, amount) in enumerate(rows):
        r = i + 1
        ws.write_string(r, 0, cat)
        ws.write_string(r, 1, item)
        if with_account:
            ws.write_string(r, 2, acct)
        due = datetime.datetime(year, 1, day)
        ws.write_datetime(r, c_due, due, book.date)
        ws.write_number(r, c_month, amount, book.money)
        annual = amount * 12
        ws.write_formula(r, c_year, "=%s%d*12" % (col(c_month), r + 1), book.money, annual)
        ws.write_formula(r, c_share, "=%s%d/%s$%d" % (col(c_year), r + 1, col(c_year), total_row + 1), book.pct,
                         annual / total)
    ws.write_string(total_row, 0, "Total", book.bold)
    monthly = sum(r[4] for r in rows)
    ws.write_formula(total_row, c_month, "=SUM(%s2:%s%d)" % (col(c_month), col(c_month), total_row), book.money_bold,
                     monthly)
    ws.write_formula(total_row, c_year, "=SUM(%s2:%s%d)" % (col(c_year), col(c_year), total_row), book.money_bold,
                     total)
    return total, "Expenses!%s%d" % (col(c_year), total_row + 1)


SAVINGS = {
    2025: [("2025-01-31", "Emergency fund", 300.0), ("2025-03-31", "Emergency fund", 300.0),
           ("2025-05-31", "Holiday", 450.0), ("2025-07-31", "Emergency fund", 300.0),
           ("2025-09-30", "Holiday", -1200.0), ("2025-11-30", "New car", 800.0), ("2025-12-31", "New car", 1500.0)],
    2026: [("2025-01-31", "Emergency fund", 300.0), ("2025-03-31", "Emergency fund", 300.0),
           ("2025-05-31", "Holiday", 450.0), ("2025-07-31", "Emergency fund", 300.0),
           ("2025-09-30", "Holiday", -1200.0), ("2025-11-30", "New car", 800.0), ("2025-12-31", "New car", 1500.0),
           ("2026-01-31", "Emergency fund", 350.0), ("2026-02-28", "New car", 600.0)],
}


def write_savings(book, year):
    ws = book.sheet("Savings", ["Date", "Goal", "Deposit", "Balance"], [12, 16, 12, 12])
    balance = 0.0
    for i, (day, goal, amount) in enumerate(SAVINGS[year]):
        r = i + 1
        ws.write_datetime(r, 0, datetime.datetime.fromisoformat(day), book.date)
        ws.write_string(r, 1, goal)
        ws.write_number(r, 2, amount, book.money)
        balance += amount
        formula = "=C2" if r == 1 else "=D%d+C%d" % (r, r + 1)
        ws.write_formula(r, 3, formula, book.money, balance)
    return balance


def write_summary(book, year, income, expenses, expenses_ref, savings):
    ws = book.sheet("Summary", ["Household budget %d" % year, ""], [24, 14])
    rows = [
        ("Total income", "=Income!E14", income, book.money),
        ("Total expenses", "=" + expenses_ref, expenses, book.money),
        ("Left over", "=B2-B3", income - expenses, book.money_bold),
        ("Savings rate", "=B4/B2", (income - expenses) / income, book.pct),
        ("Savings balance", "=Savings!D%d" % (len(SAVINGS[year]) + 1), savings, book.money),
    ]
    for i, (label, formula, value, fmt) in enumerate(rows):
        ws.write_string(i + 1, 0, label)
        ws.write_formula(i + 1, 1, formula, fmt, value)
    ws.write_string(7, 0, "Last reviewed")
    ws.write_datetime(7, 1, datetime.datetime(year - 1, 12, 28) if year == 2025 else datetime.datetime(2026, 1, 12),
                      book.date)
    ws.write_string(8, 0, "On track")
    ws.write_boolean(8, 1, year == 2026)


def write_notes(book):
    ws = book.sheet("Notes", ["Date", "Note"], [12, 60])
    notes = [("2025-01-04", "Started tracking every expense in one place."),
             ("2025-04-12", 'Ask the bank about the "fixed rate" offer.'),
             ("2025-09-02", "Holiday cost more than planned, took it from savings."),
             ("2025-12-20", "Next year: review subscriptions, drop the gym?")]
    for i, (day, text) in enumerate(notes):
        ws.write_datetime(i + 1, 0, datetime.datetime.fromisoformat(day), book.date)
        ws.write_string(i + 1, 1, text)


def write_subscriptions(book):
    ws = book.sheet("Subscriptions", ["Service", "Price", "Billing", "Renews", "Monthly"], [18, 10, 10, 12, 10])
    subs = [("Streaming", 17.99, "monthly", "2026-02-12"), ("Cloud storage", 29.99, "yearly", "2026-06-01"),
            ("Music", 10.99, "monthly", "2026-02-03"), ("News app, family", 89.00, "yearly", "2026-09-15")]
    for i, (name, price, billing, renews) in enumerate(subs):
        r = i + 1
        ws.write_string(r, 0, name)
        ws.write_number(r, 1, price, book.money)
        ws.write_string(r, 2, billing)
        ws.write_datetime(r, 3, datetime.datetime.fromisoformat(renews), book.date)
        monthly = price if billing == "monthly" else price / 12
        ws.write_formula(r, 4, '=IF(C%d="yearly",B%d/12,B%d)' % (r + 1, r + 1, r + 1), book.money, monthly)


def make(path, year):
    book = Book(path)
    # The summary comes first in the workbook but needs the other sheets' totals, so they are computed up front
    # and checked against what the sheets write.
    income = sum(a + s + o for _, a, s, o in income_rows(year))
    rows = expenses_2026() if year >= 2026 else EXPENSES_2025
    expenses = sum(r[4] * 12 for r in rows)
    savings = sum(a for _, _, a in SAVINGS[year])
    expenses_ref = "Expenses!%s%d" % ("F" if year >= 2026 else "E", len(rows) + 2)
    write_summary(book, year, income, expenses, expenses_ref, savings)
    assert write_income(book, year) == income
    assert write_expenses(book, year) == (expenses, expenses_ref)
    assert write_savings(book, year) == savings
    if year == 2025:
        write_notes(book)
    else:
        write_subscriptions(book)
    book.close()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    make(os.path.join(out, "budget-2025.xlsx"), 2025)
    make(os.path.join(out, "budget-2026.xlsx"), 2026)


if __name__ == "__main__":
    main()
