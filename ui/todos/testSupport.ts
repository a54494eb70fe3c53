// A todo row for the tests of the todo card and the views it opens.
import type { TodoItem } from "../kit/commands";

export const todo = (uuid: string, more: Partial<TodoItem> = {}): TodoItem => ({
  uuid,
  caption: `cap ${uuid}`,
  thumb_path: null,
  extra: null,
  added_at: null,
  user_note: null,
  research_slug: null,
  research_title: null,
  research_file_path: null,
  research_done_at: null,
  done: null,
  ...more,
});
