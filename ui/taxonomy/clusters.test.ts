import { describe, expect, it } from "vitest";
import { emojiChoices, guessEmoji, rotationColor, trimSpace } from "./clusters";

describe("cluster tables", () => {
  it.each([
    ["健身房", "💪"], // the fitness rule comes before the home rule
    ["Steam 愿望单", "🎮"],
    ["RECIPES", "🍳"],
    ["旅行攻略", "✈️"],
    ["多肉", "🌱"],
    ["婚纱照", "👗"],
    ["UX 灵感", "🎨"],
    ["手账", "📒"],
    ["读书笔记", "📚"],
    ["随便", "🗂"],
    ["", "🗂"],
  ])("the name %j preselects %s", (name, emoji) => {
    expect(guessEmoji(name)).toBe(emoji);
  });

  it("emoji choices start with the current emoji and the guess, each listed once", () => {
    const choices = emojiChoices("🎮", "健身");
    expect(choices.slice(0, 3)).toEqual(["🎮", "💪", "🗂"]);
    expect(new Set(choices).size).toBe(choices.length);
    expect(choices).toHaveLength(22); // both were already in the palette
    expect(emojiChoices("🦄")).toHaveLength(23);
    expect(emojiChoices("🦄", "")[1]).toBe("🗂");
  });

  it("the rotation wraps after seven colours", () => {
    expect([0, 2, 6, 7, 9, 10].map(rotationColor)).toEqual(["bg-sky", "bg-blush", "bg-pebble", "bg-sky", "bg-blush", "bg-butter"]);
  });

  it("trims Unicode white space, the ideographic space included, and nothing else", () => {
    expect(trimSpace("\u3000 旅行\u00a0\n")).toBe("旅行");
    expect(trimSpace("\u0085a b\u2003")).toBe("a b");
    expect(trimSpace("\ufeffa")).toBe("\ufeffa");
  });
});
