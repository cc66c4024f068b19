"""The count-rate corrections from Python: time texts, dead-time factors for
numbers and arrays, and decay factors into a new array."""

import math

import numpy as np
import pytest

import hnddc

TAU = 2.8e-6


@pytest.mark.parametrize(
    "text, seconds",
    [
        ("start 06:30:15", 23415.0),
        ("12:34", 45274.0),  # one colon: minutes and seconds alike
        ("1a:2b:3c", 3723.0),
        ("99:99:99", 99 * 3600 + 99 * 60 + 99),
        ("00:00:00", 0.0),
        (" 1:02:03", 3723.0),
        ("10:20:30 and 40:50", 10 * 3600 + 20 * 60 + 50),  # seconds follow the last colon
    ],
)
def test_time_to_seconds(text, seconds):
    assert hnddc.time_to_seconds(text) == seconds


@pytest.mark.parametrize(
    "text, reason",
    [
        ("", "has no ':'"),
        ("123456", "has no ':'"),
        (":12:34", "has fewer than two characters of hours before its first ':'"),
        ("1:23:45", "has fewer than two characters of hours before its first ':'"),
        ("12\0:34:56", "holds a null character"),
    ],
)
def test_time_texts_that_are_not_right_raise(text, reason):
    with pytest.raises(ValueError) as caught:
        hnddc.time_to_seconds(text)
    assert str(caught.value) == f"string format for time is not right: {text!r} {reason}"


@pytest.mark.parametrize("m", [1e-3, 1.0, 1000.0, 50000.0, 131000.0, 131385.0])
def test_deadtime_factor_gives_the_true_rate(m):
    factor = hnddc.deadtime_factor(m)
    n = m * factor
    assert type(factor) is float and 1.0 <= factor <= math.e
    assert n * math.exp(-TAU * n) == pytest.approx(m, rel=1e-6)


@pytest.mark.parametrize(
    "m, factor",
    [
        (0.0, 1.0),
        (-0.0, 1.0),
        (0, 1.0),
        (-1000.0, math.exp(-1000.0 * TAU)),
        (-math.inf, 0.0),
        (2e5, math.nan),
        (math.inf, math.nan),
        (math.nan, math.nan),
        (np.float32(1000.0), hnddc.deadtime_factor(1000.0)),
        (np.array(1000.0), hnddc.deadtime_factor(1000.0)),
    ],
    ids=["0", "-0", "int 0", "negative", "-inf", "above the limit", "inf", "nan", "float32", "0-d array"],
)
def test_deadtime_factor_outside_the_domain(m, factor):
    result = hnddc.deadtime_factor(m)
    assert type(result) is float
    assert result == factor or (math.isnan(result) and math.isnan(factor))


@pytest.mark.parametrize(
    "rates",
    [
        np.array([[0.0, 1.0, 1e4], [1e5, 2e5, -5.0]]),
        np.arange(0, 131000, 997, dtype=np.int64),
        [10.0, 20.0, math.nan],
        np.linspace(0, 1e5, 24).reshape(2, 3, 4)[:, ::2, ::-1],  # a view of any strides
        np.zeros(0),
    ],
    ids=["2-D", "int64", "list", "view", "empty"],
)
def test_deadtime_factor_of_an_array_is_elementwise(rates):
    result = hnddc.deadtime_factor(rates)
    expected = np.array([hnddc.deadtime_factor(float(m)) for m in np.ravel(rates)]).reshape(np.shape(rates))
    assert isinstance(result, np.ndarray) and result.dtype == np.float64 and result.shape == np.shape(rates)
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("m, error", [("fast", TypeError), (10**400, OverflowError)])
def test_deadtime_factor_refuses(m, error):
    with pytest.raises(error):
        hnddc.deadtime_factor(m)


def closed_form(times, duration):
    """k D / (exp(-k (x - D/2)) - exp(-k (x + D/2))), with the half-life, ln 2
    and D/2 held in single precision as the routine holds them."""
    k = float(np.float32(math.log(2))) / float(np.float32(21600.0))
    half = float(np.float32(duration / 2))
    x = np.asarray(times, dtype=np.float64)
    return k * 2 * half / (np.exp(-k * (x - half)) - np.exp(-k * (x + half)))


@pytest.mark.parametrize(
    "times, duration",
    [
        (np.array([60.0, 3600.0, 21600.0, 86400.0, -7200.0], np.float32), 60.0),
        ([100.0, 2000.0, 40000.0], 600.0),
        (np.linspace(30, 9000, 12, dtype=np.float64).reshape(3, 4), 1.5),
    ],
    ids=["float32", "list", "2-D float64"],
)
def test_decay_factors_in_a_new_array(times, duration):
    before = np.array(times, copy=True)
    result = hnddc.decay_factors(times, duration)
    assert result.dtype == np.float32 and result.shape == np.shape(times)
    assert not np.shares_memory(result, np.asarray(times))
    np.testing.assert_array_equal(np.asarray(times), before)  # the times are left as they were
    np.testing.assert_allclose(result, closed_form(times, duration), rtol=1e-6)


def test_decay_factors_special_times():
    result = hnddc.decay_factors(np.array([0.0, -0.0, math.nan, 21600.0], np.float32), 60.0)
    assert result[0] == 1.0 and result[1] == 1.0 and math.isnan(result[2])
    assert 1.99 < result[3] < 2.0  # one half-life on, a one-minute frame gets just under 2
    with_no_duration = hnddc.decay_factors([0.0, 5.0, 100.0], 0.0)
    assert with_no_duration[0] == 1.0 and np.isnan(with_no_duration[1:]).all()
    assert hnddc.decay_factors(np.zeros(0), 60.0).shape == (0,)


def test_decay_factors_refuse_what_holds_no_numbers():
    with pytest.raises(TypeError):
        hnddc.decay_factors("soon", 60.0)
