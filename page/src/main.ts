import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import "./styles/settings.css";
import "./screens/settings";
import { start } from "./core/startup";

start();
