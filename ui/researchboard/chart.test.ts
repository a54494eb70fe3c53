import { describe, expect, it } from "vitest";
import { geometry, labelIndexes, monotoneTangents, nearestIndex } from "./chart";
import { DOWN, UP } from "./model";

describe("index chart geometry", () => {
  it("spreads the points over the plot area and colours by first against last", () => {
    const g = geometry([10, 20, 15], 658);
    expect(g.xs).toEqual([4, 304, 604]);
    expect(g.low).toBeCloseTo(9.4);
    expect(g.high).toBeCloseTo(21.2);
    expect(g.ys[1]).toBeCloseTo(18 + 188 * (1 - (20 - 9.4) / 11.8));
    expect(g.color).toBe(UP);
    expect(geometry([20, 10], 658).color).toBe(DOWN);
    expect(geometry([10, 10], 658).color).toBe(UP);
  });

  it("draws equal closes as a flat line on the bottom edge of the plot", () => {
    const g = geometry([3000, 3000, 3000], 640);
    expect(g.ys).toEqual([206, 206, 206]);
    expect(g.line).toBe("M4,206 C101,206 198,206 295,206 C392,206 489,206 586,206");
  });

  it("keeps the curve monotone: flat tangents at turns and on flat segments, steep ones limited", () => {
    const xs = [0, 1, 2, 3, 4];
    expect(monotoneTangents(xs, [0, 1, 0, 0, 5])).toEqual([1, 0, 0, 0, 5]);
    // Steep next to shallow: the tangents are scaled so that no segment overshoots.
    const ys = [0, 1, 10];
    const m = monotoneTangents([0, 1, 2], ys);
    for (let k = 0; k < 2; k++) {
      const d = ys[k + 1] - ys[k];
      expect((m[k] / d) ** 2 + (m[k + 1] / d) ** 2).toBeLessThanOrEqual(9 + 1e-9);
    }
    expect(m[0]).toBeCloseTo(3 / Math.sqrt(26));
  });

  it("hover picks the nearest point, clamped; dates go under the first, third, two thirds and last", () => {
    expect(nearestIndex(300, 3, 658)).toBe(1);
    expect(nearestIndex(-40, 3, 658)).toBe(0);
    expect(nearestIndex(5000, 3, 658)).toBe(2);
    expect(labelIndexes(20)).toEqual([0, 6, 13, 19]);
  });
});
